// The HTTP client against Node's HTTP/2 server: h2c with prior knowledge,
// HTTP/2 over TLS with a private CA and a client certificate, streaming
// and connection reuse.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/files.h"
#include "lib/http/client.h"

extern char** environ;

namespace vx::http {
namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

class H2Peer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::system("command -v node >/dev/null && command -v openssl >/dev/null") != 0) {
      skip_ = "node or openssl missing";
      return;
    }
    dir_ = new std::string(fs::temp_directory_path() / ("vx-h2-" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    std::string d = *dir_;
    std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    Shell(
        "cd " + d + " && openssl req -x509 " + ec +
        " -keyout ca.key -out ca.pem -days 1 -subj /CN=test-ca 2>/dev/null"
        " && openssl req " +
        ec +
        " -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null"
        " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost' > san.ext"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 1 -extfile san.ext -out server.pem 2>/dev/null"
        " && openssl req " +
        ec +
        " -keyout client.key -out client.csr -subj /CN=vx-client 2>/dev/null"
        " && openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -set_serial 3 -days 1 -out client.pem 2>/dev/null");
    std::string script = std::string(VX_SOURCE_DIR) + "/tests/http/h2peer.mjs";
    int fds[2];
    if (pipe(fds) != 0) {
      skip_ = "pipe failed";
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string a1 = d + "/server.pem", a2 = d + "/server.key", a3 = d + "/ca.pem";
    char* argv[] = {const_cast<char*>("node"), script.data(), a1.data(), a2.data(), a3.data(), nullptr};
    int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    peer_ = fdopen(fds[0], "r");
    char line[128] = {};
    if (rc != 0 || !peer_ || !fgets(line, sizeof line, peer_)) {
      skip_ = "the HTTP/2 peer did not start";
      return;
    }
    int h2c = 0, tls = 0;
    if (std::sscanf(line, "LISTENING %d %d", &h2c, &tls) != 2) {
      skip_ = "the HTTP/2 peer did not start";
      return;
    }
    h2c_ = new std::string("http://127.0.0.1:" + std::to_string(h2c));
    tls_ = new std::string("https://127.0.0.1:" + std::to_string(tls));
  }
  static void TearDownTestSuite() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (peer_) fclose(peer_);
    if (dir_) fs::remove_all(*dir_);
  }
  void SetUp() override {
    if (skip_) GTEST_SKIP() << skip_;
  }
  static nlohmann::json Get(Client& c, const std::string& url, std::string body = "") {
    Request r;
    r.method = body.empty() ? "GET" : "POST";
    r.url = url;
    r.body = std::move(body);
    auto resp = c.Do(Context::Background(), std::move(r));
    EXPECT_TRUE(resp) << resp.error().Text();
    if (!resp) return {};
    EXPECT_EQ(resp->headers.Get("X-MIXED-CASE"), "yes");
    return nlohmann::json::parse(resp->body);
  }

  static inline const char* skip_ = nullptr;
  static inline std::string* dir_ = nullptr;
  static inline std::string* h2c_ = nullptr;
  static inline std::string* tls_ = nullptr;
  static inline FILE* peer_ = nullptr;
  static inline pid_t pid_ = 0;
};

TEST_F(H2Peer, PriorKnowledgeOverPlainTCP) {
  ClientOptions o;
  o.version = Version::Http2PriorKnowledge;
  Client c(o);
  auto first = Get(c, *h2c_ + "/a");
  auto second = Get(c, *h2c_ + "/b", "payload");
  EXPECT_EQ(first["protocol"], "2.0");
  EXPECT_EQ(second["method"], "POST");
  EXPECT_EQ(second["body"], "payload");
  // libcurl 7.88 cannot reuse plain-TCP HTTP/2 connections: a fresh one each time.
  EXPECT_EQ(second["sessions"], first["sessions"].get<int>() + 1);
}

TEST_F(H2Peer, TLSWithPrivateCAAndClientCertificate) {
  ClientOptions o;
  o.ca_file = *dir_ + "/ca.pem";
  Client anonymous(o);
  auto a = Get(anonymous, *tls_ + "/x");
  EXPECT_EQ(a["protocol"], "2.0");
  EXPECT_TRUE(a["clientCert"].is_null());

  o.ca_file.clear();
  o.ca_pem = *ReadFile(*dir_ + "/ca.pem");
  o.cert_pem = *ReadFile(*dir_ + "/client.pem");
  o.key_pem = *ReadFile(*dir_ + "/client.key");
  Client mtls(o);
  auto y1 = Get(mtls, *tls_ + "/y");
  EXPECT_EQ(y1["clientCert"], "vx-client");
  EXPECT_EQ(Get(mtls, *tls_ + "/y2", "again")["sessions"], y1["sessions"]);  // the connection is reused

  Client system_store;  // the private CA is not trusted by default
  Request r;
  r.url = *tls_ + "/z";
  auto refused = system_store.Do(Context::Background(), std::move(r));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text().rfind("Get \"" + *tls_ + "/z\": ", 0), 0u) << refused.error().Text();

  ClientOptions h1 = o;
  h1.version = Version::Http1;
  Client old(h1);
  EXPECT_EQ(Get(old, *tls_ + "/h1")["protocol"], "1.1");
}

TEST_F(H2Peer, StreamsTheResponseBody) {
  ClientOptions o;
  o.version = Version::Http2PriorKnowledge;
  Client c(o);
  Request r;
  r.url = *h2c_ + "/stream";
  int chunks = 0;
  std::string all;
  r.on_body = [&](std::string_view data) {
    ++chunks;
    all += data;
    return Ok();
  };
  auto resp = c.Do(Context::Background(), std::move(r));
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(all, "chunk0\nchunk1\nchunk2\nchunk3\nchunk4\n");
  EXPECT_GE(chunks, 2);
  EXPECT_TRUE(resp->body.empty());
}

}  // namespace
}  // namespace vx::http
