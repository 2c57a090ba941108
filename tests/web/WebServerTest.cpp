// The server on real sockets: what needs connections and threads. What each request
// gets is WebRouter's (WebRoutesTest).
#include "web/WebServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace telvara {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// One connection, sending whatever the test likes (and then nothing more).
class RawClient {
 public:
  RawClient(int port, std::string_view text) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{AF_INET, htons(static_cast<uint16_t>(port)), {htonl(INADDR_LOOPBACK)}, {}};
    EXPECT_EQ(connect(fd_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(send(fd_.Get(), text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
  }
  // Reads until `what` has come (true), the server closes or the time is up.
  bool ReadUntil(std::string_view what, std::chrono::milliseconds limit = 3000ms) {
    auto found = [&] { return !what.empty() && got_.find(what) != std::string::npos; };
    for (auto end = SteadyClock::now() + limit; !found() && !closed_ && SteadyClock::now() < end;) {
      pollfd p = {fd_.Get(), POLLIN, 0};
      char buf[4096];
      ssize_t n = poll(&p, 1, 10) > 0 ? recv(fd_.Get(), buf, sizeof buf, 0) : -1;
      if (n > 0) got_.append(buf, static_cast<std::size_t>(n));
      closed_ = n == 0 || (n < 0 && p.revents != 0);
    }
    return found();
  }
  // Everything until the server closes, or what came within the time.
  const std::string& ReadAll(std::chrono::milliseconds limit = 3000ms) {
    ReadUntil("", limit);
    return got_;
  }
  bool Closed() const { return closed_; }

 private:
  UniqueFileDescriptor fd_;
  std::string got_;
  bool closed_ = false;
};

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.port = 0;
    options_.webDir = TELVARA_SOURCE_DIR "/web";
    loop_.SetHandler([this](const LoopMessage& m) { taken_.push_back(m); });
  }

  WebServer& Start() {
    server_ = std::make_unique<WebServer>(model_, loop_, options_);
    WebStartResult started = server_->Start();
    EXPECT_TRUE(started.ok) << started.error;
    port_ = started.port;
    return *server_;
  }
  // One request (its head, without the blank line, and a body); the whole answer.
  std::string Ask(const std::string& head, const std::string& body = "") {
    return RawClient(port_, head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body).ReadAll();
  }
  std::string Get(const std::string& path, const std::string& headers = "") {
    return Ask("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers);
  }
  static constexpr const char* kEvents = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  RealClock clock_;
  EventLoop loop_{clock_, std::make_unique<PollWaiter>(clock_)};
  WindowModel model_;
  WebServerOptions options_;
  std::unique_ptr<WebServer> server_;
  std::vector<LoopMessage> taken_;
  int port_ = 0;
};

bool Answered(const std::string& answer, const char* status) {
  return answer.rfind(std::string("HTTP/1.1 ") + status + " ", 0) == 0;
}

// The server hands the router the model, the access checks' verdict (a POST changes
// something) and the loop, and adds the standard headers.
TEST_F(WebServerTest, RoutesWithTheModelTheAccessChecksAndTheLoop) {
  model_.SetStatus("Stand by");
  Start();
  std::string page = Get("/");
  EXPECT_TRUE(Answered(page, "200")) << page;
  EXPECT_NE(page.find("X-Frame-Options: DENY\r\n"), std::string::npos);
  EXPECT_NE(page.find("<title>Telvara for Win95/NT</title>"), std::string::npos);
  EXPECT_NE(Get("/api/state").find(R"("status":"Stand by")"), std::string::npos);
  std::string post = "POST /api/command HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                     "\r\nContent-Type: application/json\r\n";
  std::string play = R"({"id":1002,"data":"PGMO0509.WAV 889740309"})";
  EXPECT_TRUE(Answered(Ask(post, play), "403"));  // without its origin
  EXPECT_TRUE(Answered(Ask("GET /api/state HTTP/1.1\r\nHost: evil.example\r\n"), "403"));
  EXPECT_FALSE(loop_.HasPosted());
  EXPECT_TRUE(Answered(Ask(post + "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n", play), "204"));
  ASSERT_TRUE(loop_.PumpOne());  // posted before the answer was sent
  EXPECT_EQ(taken_.back().data, "PGMO0509.WAV 889740309");
}

TEST_F(WebServerTest, APasswordIsAskedWhenSet) {
  options_.password = "sesame";
  Start();
  EXPECT_TRUE(Answered(Get("/"), "401"));
  EXPECT_TRUE(Answered(Get("/", "Authorization: Basic YW55b25lOnNlc2FtZQ==\r\n"), "200"));  // anyone:sesame
}

TEST_F(WebServerTest, ElsewhereThanLoopbackNeedsAPassword) {
  options_.host = "0.0.0.0";
  WebServer server(model_, loop_, options_);
  WebStartResult started = server.Start();
  EXPECT_FALSE(started.ok);
  EXPECT_NE(started.error.find("password"), std::string::npos) << started.error;
  options_.host = "127.0.0.1";
  options_.port = 70000;
  EXPECT_FALSE(WebServer(model_, loop_, options_).Start().ok);
}

TEST_F(WebServerTest, EventStreamDeliversChangesAndEndsWhenClosing) {
  Start();
  RawClient page(port_, kEvents);
  EXPECT_TRUE(page.ReadUntil("text/event-stream"));
  EXPECT_TRUE(page.ReadUntil("event: state\ndata: {"));  // the state as it stands, at once
  model_.SetStatus("Phone ringing.");
  EXPECT_TRUE(page.ReadUntil(R"("status":"Phone ringing.")"));
  model_.SetClosing();
  EXPECT_TRUE(page.ReadUntil(R"("closing":true)"));
  // The program is going: the stream ends by itself.
  page.ReadAll(2000ms);
  EXPECT_TRUE(page.Closed());
}

TEST_F(WebServerTest, StopEndsAnOpenEventStreamAndAStalledClientAtOnce) {
  WebServer& server = Start();
  RawClient page(port_, kEvents);
  ASSERT_TRUE(page.ReadUntil("event: state"));
  EXPECT_EQ(server.EventStreams(), 1);
  RawClient stalled(port_, "GET / HTTP/1.1\r\n");  // not a whole request, with 10 s to go
  std::this_thread::sleep_for(50ms);
  auto begin = SteadyClock::now();
  server.Stop();
  EXPECT_LT(SteadyClock::now() - begin, 1s);
  EXPECT_EQ(server.EventStreams(), 0);
  page.ReadAll(1000ms);
  EXPECT_TRUE(page.Closed());
  stalled.ReadAll(1000ms);
  EXPECT_TRUE(stalled.Closed());
}

TEST_F(WebServerTest, AStreamWhosePageWentIsFreedSoon) {
  WebServer& server = Start();
  {
    RawClient page(port_, kEvents);
    EXPECT_TRUE(page.ReadUntil("event: state"));
    EXPECT_EQ(server.EventStreams(), 1);
  }
  // Nothing changes in the window, yet the thread learns that the page has gone.
  for (int i = 0; i < 100 && server.EventStreams() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.EventStreams(), 0);
}

TEST_F(WebServerTest, StalledClientsDoNotHoldTheServer) {
  options_.idleTimeout = 300ms;
  options_.maxConnections = 2;
  Start();
  RawClient slow(port_, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");  // and never the blank line
  RawClient silent(port_, "");
  std::this_thread::sleep_for(50ms);
  // Both places are taken: a third client is told so at once instead of waiting.
  RawClient third(port_, "");
  EXPECT_TRUE(Answered(third.ReadAll(1000ms), "503"));
  // The stalled ones are answered and dropped after the idle time.
  auto begin = SteadyClock::now();
  EXPECT_TRUE(Answered(slow.ReadAll(2000ms), "408"));
  EXPECT_TRUE(slow.Closed());
  silent.ReadAll(2000ms);
  EXPECT_TRUE(silent.Closed());
  EXPECT_LT(SteadyClock::now() - begin, 1500ms);
  EXPECT_TRUE(Answered(Get("/"), "200"));
}

// The parser says which status (HttpMessageTest); the server answers with it, also
// while the client is still sending.
TEST_F(WebServerTest, MalformedRequestsGetAnError) {
  Start();
  EXPECT_TRUE(Answered(Ask("GARBAGE\r\n"), "400"));
  EXPECT_TRUE(Answered(Get("/", "X: " + std::string(20000, 'x') + "\r\n"), "431"));
}

}  // namespace
}  // namespace telvara
