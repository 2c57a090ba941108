// The server on real sockets: what needs connections, the library and its threads.
#include "web/WebServer.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <list>
#include <thread>

#include "Files.h"
#include "store/MessageLog.h"
#include "web/TlsCertificate.h"

namespace telvara {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// One connection from a loopback address, sending the text and then nothing more.
class RawClient {
 public:
  RawClient(int port, std::string_view text, const char* from = "127.0.0.1")
      : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in self{AF_INET, 0, {}, {}};
    inet_pton(AF_INET, from, &self.sin_addr);
    EXPECT_EQ(bind(fd_.Get(), reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    sockaddr_in a{AF_INET, htons(static_cast<uint16_t>(port)), {htonl(INADDR_LOOPBACK)}, {}};
    EXPECT_EQ(connect(fd_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (!text.empty()) send(fd_.Get(), text.data(), text.size(), MSG_NOSIGNAL);
  }
  // Reads until `what` has come (true), the server closes or the time is up.
  bool ReadUntil(std::string_view what, std::chrono::milliseconds limit = 3000ms) {
    std::size_t from = 0;  // what came before has been searched
    auto found = [&] { return !what.empty() && got_.find(what, from) != std::string::npos; };
    for (auto end = SteadyClock::now() + limit; !found() && !closed_ && SteadyClock::now() < end;) {
      pollfd p = {fd_.Get(), POLLIN, 0};
      char buf[65536];
      ssize_t n = poll(&p, 1, 10) > 0 ? recv(fd_.Get(), buf, sizeof buf, 0) : -1;
      from = got_.size() > what.size() ? got_.size() - what.size() : 0;
      if (n > 0) got_.append(buf, static_cast<std::size_t>(n));
      closed_ = n == 0 || (n < 0 && p.revents != 0);
    }
    return found();
  }
  const std::string& ReadAll(std::chrono::milliseconds limit = 3000ms) {
    ReadUntil("", limit);
    return got_;
  }
  bool Closed() const { return closed_; }
  int Fd() const { return fd_.Get(); }

 private:
  UniqueFileDescriptor fd_;
  std::string got_;
  bool closed_ = false;
};

bool Answered(const std::string& answer, const char* status) {
  return answer.rfind(std::string("HTTP/1.1 ") + status + " ", 0) == 0;
}

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.port = 0;
    options_.webDir = TELVARA_SOURCE_DIR "/web";
    options_.token = "f00d";
    options_.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.push_back(line);
    };
    loop_.SetHandler([this](const LoopMessage& m) { taken_.push_back(m); });
  }

  WebServer& Start() {
    server_ = std::make_unique<WebServer>(model_, loop_, options_);
    WebStartResult started = server_->Start();
    EXPECT_TRUE(started.ok) << started.error;
    port_ = started.port;
    cookie_ = "Cookie: telvara" + std::to_string(port_) + "=f00d\r\n";
    origin_ = "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n";
    return *server_;
  }
  std::string Head(const std::string& requestLine, const std::string& headers = "") const {
    return requestLine + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nConnection: close\r\n" +
           headers;
  }
  // One request (its head without the blank line, and a body); the whole answer.
  std::string Ask(const std::string& head, const std::string& body = "", const char* from = "127.0.0.1") {
    return RawClient(port_, head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, from)
        .ReadAll();
  }
  std::string Get(const std::string& path, const std::string& headers = "", const char* from = "127.0.0.1") {
    return Ask(Head("GET " + path, headers), "", from);
  }
  std::string Events() const { return Head("GET /api/events", cookie_) + "\r\n"; }

  RealClock clock_;
  EventLoop loop_{clock_, std::make_unique<PollWaiter>(clock_)};
  WindowModel model_;
  WebServerOptions options_;
  std::unique_ptr<WebServer> server_;
  std::vector<LoopMessage> taken_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  int port_ = 0;
  std::string cookie_, origin_;
};

// The printed address trades its token for the cookie that every other request needs.
TEST_F(WebServerTest, TokenCookieRoutesAndTheLoop) {
  Start();
  EXPECT_EQ(server_->Urls(), std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port_) + "/?token=f00d"});
  EXPECT_NE(Get("/?token=f00d").find("Set-Cookie: telvara" + std::to_string(port_) + "=f00d;"), std::string::npos);
  EXPECT_TRUE(Answered(Get("/"), "401"));
  std::string page = Get("/", cookie_);
  EXPECT_TRUE(Answered(page, "200") && page.find("X-Frame-Options: DENY\r\n") != std::string::npos) << page;
  std::string post = Head("POST /api/command", cookie_ + "Content-Type: application/json\r\n");
  std::string play = R"({"id":1002,"data":"PGMO0509.WAV 889740309"})";
  EXPECT_TRUE(Answered(Ask(post, play), "403"));  // without its origin
  EXPECT_FALSE(loop_.HasPosted());
  EXPECT_TRUE(Answered(Ask(post + origin_, play), "204"));
  ASSERT_TRUE(loop_.PumpOne());  // posted before the answer was sent
  EXPECT_EQ(taken_.back().data, "PGMO0509.WAV 889740309");
  EXPECT_TRUE(Answered(Ask(post, std::string(70000, 'x')), "413"));
}

// A dropped log is stored under a free name and posted to be opened; nothing else is stored.
TEST_F(WebServerTest, ADroppedLogIsStoredUnderAFreeNameAndPostedToBeOpened) {
  testing::ScratchDir dir;
  options_.logDir = dir.Path();
  Start();
  auto upload = [&](const std::string& name, const std::string& more = "") {
    return Head("POST /api/upload?name=" + name, cookie_ + "Content-Type: application/octet-stream\r\n" + more);
  };
  MessageList one;
  one.push_back(CMessage::NewForCall(889740309, dir.Path()));
  std::vector<uint8_t> bytes = MessageLog::Write(one);
  const std::string empty("\0\0", 2), log(bytes.begin(), bytes.end());

  for (const auto& [body, stored] : {std::pair{empty, "calls.log"}, {log, "calls-2.log"}}) {
    std::string answer = Ask(upload("calls.log", origin_), body);
    EXPECT_TRUE(Answered(answer, "200")) << answer;
    ASSERT_TRUE(loop_.PumpOne());
    EXPECT_EQ(std::pair(taken_.back().id, taken_.back().data), std::pair(command::kFileOpen, std::string(stored)));
    EXPECT_EQ(testing::ReadFileBytes(dir.Path() + stored), std::vector<uint8_t>(body.begin(), body.end()));
  }

  const std::pair<std::string, const char*> refused[] = {
      {Ask(upload("calls.log"), log), "403"},  // not from the page
      {Ask(upload("..%2Fcalls.log", origin_), log), "400"},
      {Ask(upload("calls.txt", origin_), log), "400"},  // only a log is stored
      {Ask(upload("calls.log", origin_), "not a log"), "422"},
      {Ask(Head("POST /api/upload?name=calls.log", cookie_ + origin_ + "Content-Type: text/plain\r\n"), log), "415"},
      {RawClient(port_, upload("big.log", origin_ + "Content-Length: 5000000\r\n\r\n")).ReadAll(), "413"},
  };
  for (const auto& [answer, status] : refused) EXPECT_TRUE(Answered(answer, status)) << answer;
  EXPECT_FALSE(loop_.HasPosted());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

// After 5 wrong passwords an address waits a step longer each time, even for the right one.
TEST_F(WebServerTest, GuessesGetSlowerFromTheirAddress) {
  options_.host = "127.0.0.1";
  options_.password = "sesame";
  options_.guessStep = 200ms;
  Start();
  const std::string wrong = "Authorization: Basic YW55b25lOndyb25n\r\n";      // anyone:wrong
  const std::string right = "Authorization: Basic YW55b25lOnNlc2FtZQ==\r\n";  // anyone:sesame
  auto timed = [&](const std::string& auth, const char* from) {
    auto begin = SteadyClock::now();
    std::string answer = Get("/api/state", auth, from);
    return std::make_pair(answer.substr(0, 12), SteadyClock::now() - begin);
  };
  for (int i = 0; i < 5; ++i) EXPECT_LT(timed(wrong, "127.0.0.2").second, 150ms);
  auto sixth = timed(wrong, "127.0.0.2");
  EXPECT_TRUE(sixth.first == "HTTP/1.1 401" && sixth.second >= 180ms);
  // Another address is not slowed; the guesser's right password waits for its turn.
  EXPECT_LT(timed(right, "127.0.0.3").second, 150ms);
  auto found = timed(right, "127.0.0.2");
  EXPECT_TRUE(found.first == "HTTP/1.1 200" && found.second >= 350ms);
  EXPECT_LT(timed(wrong, "127.0.0.2").second, 150ms);
  std::lock_guard<std::mutex> lock(logMutex_);
  EXPECT_TRUE(log_.size() == 7 && log_[5] == "Wrong password for the window from 127.0.0.2 (6 failures in a row)");
}

TEST_F(WebServerTest, ElsewhereThanLoopbackNeedsAPassword) {
  options_.host = "0.0.0.0";
  WebStartResult started = WebServer(model_, loop_, options_).Start();
  EXPECT_NE(started.error.find("set PASSWORD in the [WEB] section"), std::string::npos) << started.error;
  options_.password = "sesame";
  options_.port = 0;
  WebServer open(model_, loop_, options_);
  ASSERT_TRUE(open.Start().ok);
  for (const std::string& url : open.Urls()) EXPECT_EQ(url.find("0.0.0.0"), std::string::npos) << url;
}

// A page that has gone is noticed at once; Stop ends streams, held answers and stalled clients.
TEST_F(WebServerTest, StreamsEndWithTheirPageAndEverythingWithStop) {
  options_.password = "sesame";
  options_.guessStep = 10s;
  WebServer& server = Start();
  EXPECT_TRUE(RawClient(port_, Events()).ReadUntil("event: state") && server.EventStreams() == 1);  // then gone
  for (int i = 0; i < 100 && server.EventStreams() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.EventStreams(), 0);

  RawClient page(port_, Events());
  ASSERT_TRUE(page.ReadUntil("event: state"));
  for (int i = 0; i < 5; ++i) Get("/", "Authorization: Basic YTpi\r\n");
  RawClient held(port_, Head("GET /", "Authorization: Basic YTpi\r\n") + "\r\n");  // 10 s to wait
  RawClient stalled(port_, "GET / HTTP/1.1\r\n");                                  // not a whole request
  std::this_thread::sleep_for(100ms);
  auto begin = SteadyClock::now();
  server.Stop();
  EXPECT_LT(SteadyClock::now() - begin, 1s);
  for (RawClient* client : {&page, &held, &stalled}) {
    client->ReadAll(1000ms);
    EXPECT_TRUE(client->Closed());
  }
}

// 200 idle connections and 32 streams from one address keep no other address out.
TEST_F(WebServerTest, OneAddressCannotTakeTheServer) {
  options_.idleTimeout = 5s;
  Start();
  std::list<RawClient> held;
  for (int i = 0; i < 32; ++i) held.emplace_back(port_, Events(), "127.0.0.2");
  for (int i = 0; i < 200; ++i) held.emplace_back(port_, "", "127.0.0.2");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_->EventStreams(), 8);

  EXPECT_TRUE(Answered(Get("/", cookie_), "200"));
  RawClient page(port_, Events());
  ASSERT_TRUE(page.ReadUntil("event: state"));
  RawClient second(port_, Events());
  ASSERT_TRUE(second.ReadUntil("event: state"));
  model_.SetStatus("Phone ringing.");
  EXPECT_TRUE(page.ReadUntil(R"("status":"Phone ringing.")"));
  EXPECT_TRUE(second.ReadUntil(R"("status":"Phone ringing.")"));
  model_.SetClosing();
  EXPECT_TRUE(page.ReadUntil(R"("closing":true)"));
  page.ReadAll(2000ms);
  EXPECT_TRUE(page.Closed());
}

TEST_F(WebServerTest, SilentConnectionsAreDropped) {
  options_.idleTimeout = 1s;
  Start();
  RawClient silent(port_, "GET / HTTP/1.1\r\n");
  auto begin = SteadyClock::now();
  silent.ReadAll(4000ms);
  EXPECT_TRUE(silent.Closed() && SteadyClock::now() - begin < 3s);
}

// A listed name that is a symbolic link or a FIFO is refused at once, without following or waiting.
TEST_F(WebServerTest, SoundFilesAreStreamedAndOnlyRegularFiles) {
  testing::ScratchDir dir;
  std::string wav(300000, '\0');
  for (std::size_t i = 0; i < wav.size(); ++i) wav[i] = static_cast<char>(i * 7);
  std::ofstream(dir.Path() + "PGMO0509.WAV", std::ios::binary) << wav;
  std::ofstream(dir.Path() + "secret.txt") << "TOPSECRET";
  ASSERT_EQ(symlink((dir.Path() + "secret.txt").c_str(), (dir.Path() + "PLNK0000.WAV").c_str()), 0);
  ASSERT_EQ(mkfifo((dir.Path() + "PFIF0000.WAV").c_str(), 0600), 0);
  model_.InsertRow(0, {"one", "PGMO0509.WAV 889740309"});
  model_.InsertRow(1, {"two", "PLNK0000.WAV 889740310"});
  model_.InsertRow(2, {"three", "PFIF0000.WAV 889740311"});
  options_.inboxDir = dir.Path();
  Start();

  std::string answer = Get("/api/message?file=PGMO0509.WAV", cookie_);
  EXPECT_TRUE(Answered(answer, "200") && answer.substr(answer.find("\r\n\r\n") + 4) == wav) << answer.substr(0, 300);

  auto begin = SteadyClock::now();
  for (const char* name : {"PLNK0000.WAV", "PFIF0000.WAV"}) {
    std::string refused = Get(std::string("/api/message?file=") + name, cookie_);
    EXPECT_TRUE(Answered(refused, "404")) << name;
    EXPECT_EQ(refused.find("TOPSECRET"), std::string::npos);
  }
  EXPECT_LT(SteadyClock::now() - begin, 1s);
}

TEST_F(WebServerTest, ServesOverTls) {
  testing::ScratchDir dir;
  TlsMaterial tls = LoadOrMakeSelfSigned(dir.Path() + "cert.pem", dir.Path() + "key.pem");
  ASSERT_TRUE(tls.error.empty()) << tls.error;
  options_.tlsCertificate = tls.certificate;
  options_.tlsKey = tls.key;
  Start();
  EXPECT_EQ(server_->Urls()[0].rfind("https://127.0.0.1:", 0), 0u);

  gnutls_certificate_credentials_t credentials;
  gnutls_certificate_allocate_credentials(&credentials);
  gnutls_datum_t trust{reinterpret_cast<unsigned char*>(tls.certificate.data()),
                       static_cast<unsigned>(tls.certificate.size())};
  ASSERT_EQ(gnutls_certificate_set_x509_trust_mem(credentials, &trust, GNUTLS_X509_FMT_PEM), 1);
  gnutls_session_t session;
  gnutls_init(&session, GNUTLS_CLIENT);
  gnutls_set_default_priority(session);
  gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
  gnutls_session_set_verify_cert(session, "127.0.0.1", 0);
  RawClient client(port_, "");
  gnutls_transport_set_int(session, client.Fd());
  gnutls_handshake_set_timeout(session, 5000);
  int handshake;
  while ((handshake = gnutls_handshake(session)) < 0 && !gnutls_error_is_fatal(handshake)) {
  }
  ASSERT_EQ(handshake, 0) << gnutls_strerror(handshake);
  std::string request = Head("GET /?token=f00d") + "\r\n";
  gnutls_record_send(session, request.data(), request.size());
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = gnutls_record_recv(session, buf, sizeof buf)) > 0;) answer.append(buf, std::size_t(n));
  EXPECT_TRUE(Answered(answer, "303")) << answer;
  EXPECT_NE(answer.find("SameSite=Strict; Secure\r\n"), std::string::npos);
  gnutls_deinit(session);
  gnutls_certificate_free_credentials(credentials);
}

// A greeting upload is taken only for the asked recording, streamed past 64 KB, and only whole.
TEST_F(WebServerTest, ARecordingIsTakenOnlyWhenAskedForAndOnlyWhole) {
  testing::ScratchDir dir;
  options_.uploadDir = dir.Path();
  Start();
  model_.SetSound({7, "", "record", "", true});
  const std::string wav = "RIFF" + std::string(300000, 'w'), type = "Content-Type: audio/wav\r\n";
  auto upload = [&](const std::string& query, const std::string& headers) {
    return Head("POST /api/greeting" + query, cookie_ + origin_ + headers);
  };
  EXPECT_TRUE(Answered(Ask(upload("?request=8", type), wav), "409"));
  EXPECT_TRUE(Answered(Ask(upload("?request=7", "Content-Type: text/plain\r\n"), wav), "415"));
  EXPECT_TRUE(Answered(Ask(Head("POST /api/greeting?request=7", cookie_ + type), wav), "403"));  // no origin
  std::string tooLong = upload("?request=7", type) + "Content-Length: 99999999999\r\n\r\n";
  EXPECT_TRUE(Answered(RawClient(port_, tooLong).ReadAll(), "413"));
  {
    RawClient cut(port_, upload("?request=7", type) + "Content-Length: 300004\r\n\r\n" + wav.substr(0, 100000));
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_FALSE(loop_.HasPosted());
  EXPECT_TRUE(Answered(Ask(upload("?request=7", type), wav), "204"));
  ASSERT_TRUE(loop_.PumpOne());
  EXPECT_EQ(std::pair(taken_.back().id, taken_.back().data),
            std::pair(command::kSoundReport, std::string("7 uploaded")));
  auto files = [&] { return std::distance(std::filesystem::directory_iterator(dir.Path()), {}); };
  for (auto end = SteadyClock::now() + 3s; files() > 1 && SteadyClock::now() < end;) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(files(), 1);
  EXPECT_EQ(testing::ReadFileText(dir.Path() + "greeting-7.wav"), wav);
}

}  // namespace
}  // namespace telvara
