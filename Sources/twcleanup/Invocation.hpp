// One run of the tool: the command word, the global flags and what is left
// of the command line for the command's own flags and positional
// arguments.
//
// The global flags are taken for every command, before dispatch, in this
// order: "--response", "--export", "--provider", "--model", "--base-url"
// (each with its value), then the bare "--oauth". Commands that do not
// use them never see them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "TarnwickCore/Providers/HTTPClient.hpp"
#include "twcleanup/ArgumentList.hpp"

namespace tw::cli {

struct GlobalFlags {
  std::optional<std::string> responseFile;
  std::optional<std::string> exportFile;
  std::optional<std::string> providerFlag;
  std::optional<std::string> modelFlag;
  std::optional<std::string> baseURLFlag;
  bool oauthFlag = false;

  static GlobalFlags take(ArgumentList& args);
};

struct Invocation {
  Invocation(std::string command, ArgumentList args) : command(std::move(command)), args(std::move(args)) {}

  std::string command;
  ArgumentList args;
  GlobalFlags flags;

  // The one HTTP session of the run, made when first asked for.
  std::shared_ptr<const HTTPClient> session();

 private:
  std::shared_ptr<const HTTPClient> session_;
};

}  // namespace tw::cli
