// The service's HTTP layer beyond the routes: whose address a request is
// behind a reverse proxy (X-Forwarded-For believed from trusted proxies
// alone), and POSTs as clients send them on the wire (no Content-Length,
// a chunked body), asked over a raw socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "serve/client_address.h"
#include "tests/unit/serve/serve_fixture.h"

namespace pgksi::serve::testing {
namespace {

using payroll::testing::Contains;
using payroll::testing::Rows;

TEST(TrustedProxiesTest, TheClientIsTheRightMostAddressNotTrusted) {
  const TrustedProxies proxies =
      TrustedProxies::Parse({"10.0.0.0/8", "192.0.2.7", "fd00::/8", "::1"});
  struct Case {
    const char* peer;
    const char* forwarded_for;
    const char* client;
  };
  const std::vector<Case> cases = {
      // A peer that is not trusted is the client, whatever it claims.
      {"127.0.0.1", "203.0.113.9", "127.0.0.1"},
      {"198.51.100.1", "10.0.0.1, 203.0.113.9", "198.51.100.1"},
      // A trusted peer: the header's right-most address that is not trusted.
      {"10.1.2.3", "203.0.113.9", "203.0.113.9"},
      {"10.1.2.3", "6.6.6.6, 203.0.113.9, 10.0.0.5, 192.0.2.7", "203.0.113.9"},
      {"192.0.2.7", " 203.0.113.9 ,10.4.4.4", "203.0.113.9"},
      {"::ffff:10.1.2.3", "203.0.113.9", "203.0.113.9"},
      {"::1", "2001:DB8:0::1", "2001:db8::1"},
      {"fd12::3", "[2001:db8::1]:4711", "2001:db8::1"},
      {"10.1.2.3", "203.0.113.9:4711", "203.0.113.9"},
      // No header, or trusted addresses alone: the last one known.
      {"10.1.2.3", "", "10.1.2.3"},
      {"10.1.2.3", "10.0.0.9, 10.0.0.8", "10.0.0.9"},
      // What is not an address stops the walk where the addresses end, so
      // nothing but an address reaches the audit.
      {"10.1.2.3", "203.0.113.9, unknown", "10.1.2.3"},
      {"10.1.2.3", "203.0.113.9, evil\n2027 x", "10.1.2.3"},
      {"10.1.2.3", "203.0.113.9,,10.0.0.8", "10.0.0.8"},
      {"10.1.2.3", "[203.0.113.9]", "10.1.2.3"},
      {"10.1.2.3", "localhost", "10.1.2.3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(proxies.ClientOf(c.peer, c.forwarded_for), c.client)
        << c.peer << " with " << c.forwarded_for;
  }
  EXPECT_EQ(TrustedProxies().ClientOf("10.1.2.3", "203.0.113.9"), "10.1.2.3");
  EXPECT_TRUE(TrustedProxies::Parse({"0.0.0.0/0"}).Trusts("203.0.113.9"));
  EXPECT_FALSE(TrustedProxies::Parse({"10.0.0.0/8"}).Trusts("11.0.0.1"));
  EXPECT_FALSE(TrustedProxies::Parse({"10.0.0.0/8"}).Trusts("::ffff:b00:1"));

  for (const char* bad : {"proxy.example.org", "10.0.0.0/", "10.0.0.0/33", "10.0.0.0/-1",
                          "10.0.0.0/+8", "10.0.0.1/8", "fd00::1/8", "::/129", "10.0.0.256", ""}) {
    try {
      TrustedProxies::Parse({bad});
      ADD_FAILURE() << "accepted " << bad;
    } catch (const payroll::Error& e) {
      EXPECT_EQ(e.kind(), payroll::ErrorKind::kBadInput);
      EXPECT_TRUE(Contains(e.what(), std::string("'") + bad + "'")) << e.what();
    }
  }
}

// The audit and the log record the client's address: the peer's unless
// the peer is a trusted proxy. The refused post of a period never run is
// an audited write that changes nothing.
TEST_P(ServeTest, AddressesBehindAProxyAreTakenFromTrustedPeersAlone) {
  const std::string db = Payroll();
  const std::string token = AddToken(db, "ana", "approver");
  const auto post = [&](int port, const std::string& forwarded_for) {
    httplib::Client client("127.0.0.1", port);
    const httplib::Headers headers = {{"Authorization", "Bearer " + token},
                                      {"X-Forwarded-For", forwarded_for}};
    httplib::Result result = client.Post("/api/v1/periods/P2/post", headers, "", "");
    EXPECT_TRUE(result && result->status == 409);
  };
  const auto last_address = [&] {
    const std::vector<std::string> rows =
        Rows(db, "SELECT ADDRESS FROM AUDIT WHERE ACTION = 'post' ORDER BY rowid DESC");
    return rows.empty() ? std::string() : rows.front();
  };
  struct Case {
    std::vector<std::string> trusted;
    const char* client;
  };
  const std::vector<Case> cases = {
      // A spoofed header from a peer that is not trusted is ignored.
      {{}, "127.0.0.1"},
      {{"--trusted-proxy", "10.0.0.1"}, "127.0.0.1"},
      {{"--trusted-proxy", "127.0.0.0/8"}, "198.51.100.4"},
      {{"--trusted-proxy", "127.0.0.1", "--trusted-proxy", "198.51.100.0/24"}, "203.0.113.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    auto server = Serve(db, c.trusted);
    post(server->port(), "203.0.113.9, 198.51.100.4");
    EXPECT_EQ(last_address(), c.client);
    EXPECT_EQ(server->Stop(), 0);
    EXPECT_TRUE(Contains(ReadFile(PathOf("serve.log")),
                         std::string("Z ") + c.client + " ana POST /api/v1/periods/P2/post 409 "))
        << ReadFile(PathOf("serve.log"));
  }
  const payroll::testing::Exit bad =
      Pgksi({"serve", "--db", db, "--listen", "127.0.0.1:0", "--trusted-proxy", "proxy1"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(Contains(bad.err, "--trusted-proxy 'proxy1'")) << bad.err;
}

// One HTTP/1.1 connection to the service, on which requests are written as
// they stand and answers read one at a time.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    // An answer that the service does not send within this is no answer.
    timeval timeout{3, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Writes `request` and reads the answer (status 0: none in time).
  Answer Exchange(const std::string& method, const std::string& path, const std::string& request) {
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return {};
      sent += static_cast<std::size_t>(n);
    }
    Answer answer;
    std::size_t end = std::string::npos;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return answer;
    }
    const std::string head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    answer.status = std::stoi(head.substr(head.find(' ') + 1, 3));
    std::size_t length = 0;
    for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
      const std::size_t eol = head.find("\r\n", at);
      const std::string line = head.substr(at, eol - at);
      const std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon), value = line.substr(colon + 2);
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      answer.headers.emplace(name, value);
      if (name == "content-length") length = std::stoul(value);
      if (name == "content-type") answer.content_type = value;
      at = eol + 2;
    }
    while (buffer_.size() < length) {
      if (!Fill()) return Answer{};
    }
    answer.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    SaveAnswer(method, path, answer);
    return answer;
  }

 private:
  bool Fill() {
    char chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string buffer_;
};

// A POST without Content-Length and without a chunked body has no body
// (as `curl -X POST` sends one): a route that takes none is answered at
// once (as is a method that the service does not have), and the
// connection serves the next request; a route whose body is
// the request answers 411, and 400 for an empty one; a chunked body is
// read as a body.
TEST_P(ServeTest, PostsWithoutALengthHaveNoBody) {
  if (postgres()) GTEST_SKIP() << "reading requests does not depend on the database";
  const std::string db = Payroll();
  const std::string token = AddToken(db, "ana", "approver");
  auto server = Serve(db);
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string case_json =
      ReadFile(std::string(PGKSI_SOURCE_DIR) + "/examples/sample-loan.json");
  char size[32];
  std::snprintf(size, sizeof size, "%zx", case_json.size());
  struct Case {
    const char* method;
    const char* path;
    std::string request;
    int status;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/v1/periods/P1/reopen",
       "POST /api/v1/periods/P1/reopen HTTP/1.1\r\n" + host + auth + "\r\n", 409,
       "is not posted"},
      {"POST", "/api/v1/periods/P2/post",
       "POST /api/v1/periods/P2/post HTTP/1.1\r\n" + host + auth + "\r\n", 409,
       "nothing was posted"},
      {"POST", "/api/v1/periods/NOPE/run",
       "POST /api/v1/periods/NOPE/run HTTP/1.1\r\n" + host + auth + "\r\n", 404, "NOPE"},
      {"DELETE", "/api/v1/periods/P1",
       "DELETE /api/v1/periods/P1 HTTP/1.1\r\n" + host + auth + "\r\n", 404, "no such path"},
      {"POST", "/api/v1/eval", "POST /api/v1/eval HTTP/1.1\r\n" + host + auth + "\r\n", 411,
       "needs a body"},
      {"POST", "/api/v1/simulate", "POST /api/v1/simulate HTTP/1.1\r\n" + host + auth + "\r\n",
       411, "needs a body"},
      {"POST", "/api/v1/eval",
       "POST /api/v1/eval HTTP/1.1\r\n" + host + auth + "Content-Length: 0\r\n\r\n", 400, ""},
      {"POST", "/api/v1/eval",
       "POST /api/v1/eval HTTP/1.1\r\n" + host + auth + "Transfer-Encoding: chunked\r\n\r\n" +
           size + "\r\n" + case_json + "\r\n0\r\n\r\n",
       200, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, c.request.find('\r')) + " -> " + std::to_string(c.status));
    RawConnection connection(server->port());
    const Answer a = connection.Exchange(c.method, c.path, c.request);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (c.detail != nullptr) {
      EXPECT_EQ(a.content_type, "application/problem+json");
      EXPECT_TRUE(Contains(a.body, c.detail)) << a.body;
    } else {
      EXPECT_EQ(a.content_type, "application/json");
    }
    // The connection serves the next request: nothing after the request
    // was read as its body.
    const Answer next = connection.Exchange(
        "GET", "/api/v1/me", "GET /api/v1/me HTTP/1.1\r\n" + host + auth + "\r\n");
    EXPECT_EQ(next.status, 200) << next.body;
  }
}

}  // namespace
}  // namespace pgksi::serve::testing
