#include "tests/support/oauth_authorization_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/dovecot_server.h"

extern char** environ;

namespace tarvel::testing {

bool OAuthAuthorizationServer::Start(const std::string& folder, int accessTokenSeconds) {
  folder_ = folder;
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  std::ofstream(folder + "/ext") << "subjectAltName=DNS:login.microsoftonline.com,"
                                    "DNS:accounts.google.com,DNS:oauth2.googleapis.com,"
                                    "DNS:oauth.yandex.com,IP:127.0.0.1\n"
                                    "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  const std::string commands =
      "cd " + folder + " && openssl req -x509" + key +
      " -keyout ca.key -out ca.pem -days 2 -subj '/CN=OAuth Test CA'"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
      " && openssl req" +
      key +
      " -keyout server.key -out server.csr -subj /CN=provider"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      " -out server.pem -days 2 -extfile ext"
      // Dovecot's auth process, another user, reads the authority.
      " && chmod 755 . && chmod 644 ca.pem";
  if (RunProgram({"sh", "-c", "(" + commands + ") >/dev/null 2>&1"}) != 0)
    return false;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0)
    return false;
  const std::string script =
      std::string(TARVEL_SOURCE_FOLDER) + "/tests/support/oauth_provider.mjs";
  const std::string modules = std::string(TARVEL_BINARY_FOLDER) + "/npm-cache/oidc-provider";
  std::vector<std::string> arguments = {"node", script, modules, folder + "/server.pem",
                                        folder + "/server.key"};
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string log = folder + "/provider.log";
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::setenv("TARVEL_TEST_ACCESS_TOKEN_SECONDS", std::to_string(accessTokenSeconds).c_str(), 1);
  const int spawned = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    pid_ = -1;
    ::close(out[0]);
    return false;
  }
  std::string line;
  pollfd entry{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&entry, 1, 30'000) > 0) {
    char buffer[64];
    const ssize_t got = ::read(out[0], buffer, sizeof(buffer));
    if (got <= 0)
      break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (!line.starts_with("READY "))
    return false;
  port_ = std::atoi(line.c_str() + 6);
  return port_ > 0;
}

OAuthAuthorizationServer::~OAuthAuthorizationServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string OAuthAuthorizationServer::log() const {
  std::ifstream in(folder_ + "/provider.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool OAuthAuthorizationServer::WriteDovecotSettings(const std::string& path) const {
  std::ofstream out(path);
  out << "introspection_url = https://dovecot:dovecot-secret@127.0.0.1:" << port_
      << "/token/introspection\n"
         "introspection_mode = post\nusername_attribute = username\n"
         "active_attribute = active\nactive_value = true\n"
         "tls_ca_cert_file = "
      << caFile() << "\n";
  return static_cast<bool>(out);
}

}  // namespace tarvel::testing
