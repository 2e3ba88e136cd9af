// A loopback stand-in for the services twcleanup talks to, for the
// command-line acceptance suite, and the "browser" of its sign-in test.
//
//   model_standin serve <port-file> <scan-root> [<ls path>...]
//     Listens on a free loopback port, writes the port to <port-file> and
//     serves until it is killed:
//     POST /v1/messages   a probe request (forced tool) gets 200 and a
//                         summary of what arrived, or 401 for the key
//                         "invalid-key"; an analysis turn gets, for the
//                         first message, one "ls" call per given path,
//                         and afterwards a propose_groups call over
//                         <scan-root>/logs; the model "failing-model" gets
//                         529.
//     POST /v1/chat/completions   500, for the failing custom endpoint.
//     POST /oauth/token   tokens for any code but "refuse" (400); the code
//                         "with-plan" carries a plan type in its ID token.
//   model_standin browse <authorize-url> <code>
//     Follows a sign-in page as a user would: sends the redirect with the
//     code and the page's state to the address the page names.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

std::string base64URL(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  int value = 0;
  int bits = -6;
  for (const unsigned char c : bytes) {
    value = (value << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(table[(value >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  if (bits > -6) out.push_back(table[((value << 8) >> (bits + 8)) & 0x3F]);
  return out;
}

json messagesReply(const json& body, const std::string& scanRoot, const std::vector<std::string>& lsPaths,
                   const httplib::Request& request, httplib::Response& response) {
  const json& choice = body.value("tool_choice", json::object());
  if (choice.value("type", "") == "tool") {
    const std::string key = request.get_header_value("x-api-key");
    if (key == "invalid-key") {
      response.status = 401;
      return {{"type", "error"}, {"error", {{"type", "authentication_error"}, {"message", "invalid x-api-key"}}}};
    }
    const json& message = body["messages"][0];
    return {{"probe",
             {{"model", body["model"]},
              {"max_tokens", body["max_tokens"]},
              {"tool", choice.value("name", "")},
              {"user_text_bytes", message["content"].get<std::string>().size()},
              {"anthropic_version", request.get_header_value("anthropic-version")},
              {"content_type", request.get_header_value("content-type")},
              {"key_given", !key.empty()}}}};
  }
  if (body.value("model", "") == "failing-model") {
    response.status = 529;
    return {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "stand-in is busy"}}}};
  }
  json content = json::array();
  if (body["messages"].size() == 1) {
    content.push_back({{"type", "text"}, {"text", "Looking."}});
    int id = 0;
    for (const std::string& path : lsPaths) {
      content.push_back({{"type", "tool_use"},
                         {"id", "call-" + std::to_string(++id)},
                         {"name", "ls"},
                         {"input", {{"path", path}}}});
    }
  } else {
    const json group = {{"label", "Old logs"},
                        {"rationale", "Rotated logs nobody reads."},
                        {"est_bytes", 1},
                        {"safety_tier", "safe"},
                        {"selectors", json::array({{{"path_prefix", scanRoot + "/logs"}, {"ext", "log"}}})}};
    content.push_back({{"type", "tool_use"},
                       {"id", "call-final"},
                       {"name", "propose_groups"},
                       {"input", {{"groups", json::array({group})}}}});
  }
  return {{"content", content}, {"stop_reason", "tool_use"}, {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}};
}

json tokenReply(const httplib::Request& request, httplib::Response& response) {
  const std::string code = request.get_param_value("code");
  if (code == "refuse") {
    response.status = 400;
    return {{"error", "invalid_grant"}};
  }
  json auth = {{"chatgpt_account_id", "acct-standin"}};
  if (code == "with-plan") auth["chatgpt_plan_type"] = "plus";
  const std::string idToken = base64URL(R"({"alg":"none"})") + "." +
                              base64URL(json{{"https://api.openai.com/auth", auth}}.dump()) + ".sig";
  return {{"access_token", "access-standin"},
          {"refresh_token", "refresh-standin"},
          {"id_token", idToken},
          {"expires_in", 3600}};
}

int serve(const std::string& portFile, const std::string& scanRoot, const std::vector<std::string>& lsPaths) {
  httplib::Server server;
  server.Post("/v1/messages", [&](const httplib::Request& request, httplib::Response& response) {
    const json reply = messagesReply(json::parse(request.body), scanRoot, lsPaths, request, response);
    response.set_content(reply.dump(), "application/json");
  });
  server.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
    response.set_content(R"({"error": {"message": "stand-in failure"}})", "application/json");
  });
  server.Post("/oauth/token", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(tokenReply(request, response).dump(), "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  {
    // Written whole under a temporary name, so the suite never reads half.
    std::ofstream out(portFile + ".part");
    out << port << "\n";
  }
  std::rename((portFile + ".part").c_str(), portFile.c_str());
  return server.listen_after_bind() ? 0 : 1;
}

std::string queryValue(const std::string& url, const std::string& name) {
  const size_t query = url.find('?');
  if (query == std::string::npos) return {};
  const std::string needle = name + "=";
  size_t at = query + 1;
  while (at < url.size()) {
    const size_t end = std::min(url.find('&', at), url.size());
    if (url.compare(at, needle.size(), needle) == 0) {
      return httplib::detail::decode_url(url.substr(at + needle.size(), end - at - needle.size()), true);
    }
    at = end + 1;
  }
  return {};
}

int browse(const std::string& authorizeURL, const std::string& code) {
  std::string redirect = queryValue(authorizeURL, "redirect_uri");
  const std::string state = queryValue(authorizeURL, "state");
  const std::string scheme = "http://localhost:";
  if (redirect.rfind(scheme, 0) != 0) return 1;
  const size_t slash = redirect.find('/', scheme.size());
  const int port = std::stoi(redirect.substr(scheme.size(), slash - scheme.size()));
  httplib::Client client("127.0.0.1", port);
  const auto result = client.Get(redirect.substr(slash) + "?code=" + code + "&state=" + state);
  return result ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "serve") {
    return serve(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
  }
  if (args.size() == 3 && args[0] == "browse") return browse(args[1], args[2]);
  std::fprintf(stderr, "usage: model_standin serve <port-file> <scan-root> [<ls path>...] | browse <url> <code>\n");
  return 64;
}
