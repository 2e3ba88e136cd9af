// Where the model services live.
//
// Every host a client talks to is configuration: each field is an origin
// (scheme, host and optional port, no path and no trailing "/") to which the
// clients append their own paths ("/v1/messages", "/v1beta/models/...",
// "/v1" for the Chat Completions bases). The defaults are the vendors' https
// origins. fromEnvironment() lets a non-empty variable replace one origin,
// so a test or a developer can point a protocol at a stand-in server:
//   TARNWICK_ENDPOINT_ANTHROPIC, TARNWICK_ENDPOINT_GEMINI,
//   TARNWICK_ENDPOINT_OPENAI, TARNWICK_ENDPOINT_XAI
// A trailing "/" of a given origin is dropped.
//
// A plain value; fromEnvironment() reads the environment on every call.
#pragma once

#include <string>

namespace tw {

struct Endpoints {
  std::string anthropic = "https://api.anthropic.com";
  std::string gemini = "https://generativelanguage.googleapis.com";
  std::string openai = "https://api.openai.com";
  std::string xai = "https://api.x.ai";

  static Endpoints fromEnvironment();
};

}  // namespace tw
