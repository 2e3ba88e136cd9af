// Opening a web address in the user's default browser.
//
// openInBrowser starts `program` (by default "xdg-open", looked up on PATH)
// with the address as its one argument, never through a shell, and does not
// wait for it: a background thread reaps it. Only absolute http and https
// addresses are passed on, so an address can never be taken for an option
// or a local file. Answers true when the program was started; whether a
// browser then shows the page is not known here. Never throws, except
// std::bad_alloc.
#pragma once

#include <string>

namespace tw::platform {

bool openInBrowser(const std::string& url, const std::string& program = "xdg-open");

}  // namespace tw::platform
