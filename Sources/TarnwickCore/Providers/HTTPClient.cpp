/*
 * Carries one HTTP POST over libcurl's multi interface, driven by the thread that waits for it.
 * start() fills a State with the request, the libcurl handles and the callbacks; after that
 * awaitHead(), readLine() and readToEnd() advance it through step(), and libcurl calls onHeader()
 * and onBody() from inside that step. Those two only store what arrived, and the waiting methods
 * look at it between steps. The stop callback may run on another thread, so it touches just an
 * atomic flag and the poll's wake-up. A failure stays in State, and later waiting calls throw it
 * again.
 */
#include "TarnwickCore/Providers/HTTPClient.hpp"

// Declarations only: the library is opened on first use.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include "Platform/SharedLibrary.hpp"

namespace tw {
namespace {

// The calls this file makes into libcurl, resolved when the first request
// or URL check needs them; most runs of the tools never make one.
struct Curl {
  // Each pointer takes its type from libcurl's own header, so calls through the table keep the
  // declared signatures without linking to the library.
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// Throws platform::SharedLibraryError when libcurl cannot be loaded; the
// library is initialised once, before any caller gets the table.
const Curl& curl() {
  // Both statics are initialised once even when threads race here, and in this order because
  // filling the table uses the library. If an exception leaves an initialiser, that static stays
  // unset and the next call tries again.
  static platform::SharedLibrary library(TW_LIBCURL_SONAME);
  static const Curl calls = [] {
    Curl c{};
    library.bind(c.global_init, "curl_global_init");
    library.bind(c.easy_init, "curl_easy_init");
    library.bind(c.easy_setopt, "curl_easy_setopt");
    library.bind(c.easy_getinfo, "curl_easy_getinfo");
    library.bind(c.easy_strerror, "curl_easy_strerror");
    library.bind(c.easy_cleanup, "curl_easy_cleanup");
    library.bind(c.multi_init, "curl_multi_init");
    library.bind(c.multi_add_handle, "curl_multi_add_handle");
    library.bind(c.multi_remove_handle, "curl_multi_remove_handle");
    library.bind(c.multi_perform, "curl_multi_perform");
    library.bind(c.multi_info_read, "curl_multi_info_read");
    library.bind(c.multi_poll, "curl_multi_poll");
    library.bind(c.multi_wakeup, "curl_multi_wakeup");
    library.bind(c.multi_strerror, "curl_multi_strerror");
    library.bind(c.multi_cleanup, "curl_multi_cleanup");
    library.bind(c.slist_append, "curl_slist_append");
    library.bind(c.slist_free_all, "curl_slist_free_all");
    library.bind(c.url, "curl_url");
    library.bind(c.url_set, "curl_url_set");
    library.bind(c.url_get, "curl_url_get");
    library.bind(c.url_cleanup, "curl_url_cleanup");
    library.bind(c.free, "curl_free");
    // Runs inside the static's initialiser, so no caller can get the table before the global
    // set-up is done, nor repeat it.
    c.global_init(CURL_GLOBAL_DEFAULT);
    return c;
  }();
  return calls;
}

// curl() for a transfer: a library that cannot be loaded fails the request.
const Curl& curlForTransfer() {
  try {
    return curl();
  } catch (const platform::SharedLibraryError& error) {
    throw HTTPTransportError(HTTPTransportError::Kind::failed, error.what());
  }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, which a plain char above 127
           // may become; hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns a view into the caller's bytes, valid only as long as they are. All-blank text comes
// back empty, which is how onHeader() recognises the "\r\n" line that closes a header block.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// "HTTP/1.1 200 OK" or "HTTP/2 200": the three digits after the first blank.
int statusOfLine(std::string_view line) {
  const size_t blank = line.find(' ');
  // In "HTTP/2 200" the blank is at 6 and the size is 10, just enough for digits at 7 to 9, which
  // build up 2, 20, 200. A shorter line, or a non-digit among the three, gives 0.
  if (blank == std::string_view::npos || line.size() < blank + 4) return 0;
  int status = 0;
  for (size_t i = blank + 1; i < blank + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

// A value or name with a line break would let one header smuggle in more.
bool breaksLine(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::optional<std::string> HTTPHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

struct HTTPTransfer::State {
  // Wakes the owner out of its poll when someone asks the transfer to stop.
  struct Wake {
    State* state;
    void operator()() const noexcept {
      // The flag is set before the wake-up so that the owner sees it once its poll returns. A
      // wake-up sent while no poll is running makes the next poll return at once, so a stop
      // between two steps is not lost.
      state->cancelled.store(true);
      curl().multi_wakeup(state->multi);
    }
  };

  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headerList = nullptr;
  // libcurl reads the upload straight from this string, so it must stay unchanged until the easy
  // handle is gone.
  std::string body;
  char errorText[CURL_ERROR_SIZE] = {};
  std::atomic<bool> cancelled{false};
  // Optional so that it can be registered last, when the handles exist, and removed first, before
  // they are freed.
  std::optional<std::stop_callback<Wake>> onStop;

  HTTPHead pending;  // the header block being received
  HTTPHead head;
  // Set once the final header block is complete, or at the end of a transfer that never closed
  // one.
  bool headDone = false;
  std::string buffer;  // body bytes received and not yet read
  // Offset of the first unread byte in buffer; everything before it has already been handed out.
  size_t readFrom = 0;
  // True after success and after failure alike; failure tells the two apart.
  bool finished = false;
  std::optional<HTTPTransportError> failure;

  ~State() {
    onStop.reset();  // waits for a wake-up that is running right now
    if (!easy && !multi && !headerList) return;  // libcurl may never have been loaded
    // The easy handle leaves the multi handle before either is cleaned up, the order libcurl asks
    // for. The header list goes last because the easy handle refers to it until its own clean-up.
    if (multi && easy) curl().multi_remove_handle(multi, easy);
    if (easy) curl().easy_cleanup(easy);
    if (multi) curl().multi_cleanup(multi);
    curl().slist_free_all(headerList);
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* context) {
    auto* self = static_cast<State*>(context);
    // libcurl aborts the transfer when a callback returns anything but the full length, so ignored
    // lines must report all their bytes too.
    const size_t length = size * count;
    if (self->headDone) return length;  // trailers
    const std::string_view line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
      // A status line starts a fresh block and drops whatever an earlier one left in pending.
      self->pending = HTTPHead{statusOfLine(line), {}};
    } else if (trimmed(line).empty()) {
      if (self->pending.status >= 100 && self->pending.status < 200) {
        self->pending = HTTPHead{};  // an interim answer; the real one follows
      } else {
        self->head = std::move(self->pending);
        self->headDone = true;
      }
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      // Splits at the first colon only, so a value may contain more of them: "X-Range: a:b" gives
      // "X-Range" and "a:b".
      self->pending.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                         std::string(trimmed(line.substr(colon + 1))));
    }
    return length;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* context) {
    auto* self = static_cast<State*>(context);
    self->buffer.append(data, size * count);
    return size * count;
  }

  // Records the error before throwing: finished keeps step() from touching the transfer again, and
  // rethrowFailure() repeats the same error to later calls.
  void fail(HTTPTransportError error) {
    finished = true;
    failure = std::move(error);
    throw *failure;
  }

  // Lets curl move the transfer on, then sleeps until the socket has news,
  // curl's own timer is due, `waitMs` has passed or a stop request arrives.
  void step(int waitMs) {
    // Checked before the stop flag, so a stop request that comes after the last byte does not
    // spoil a completed response.
    if (finished) return;
    if (cancelled.load()) fail(HTTPTransportError(HTTPTransportError::Kind::cancelled, "request cancelled"));
    int running = 0;
    if (const CURLMcode code = curl().multi_perform(multi, &running); code != CURLM_OK) {
      fail(HTTPTransportError(HTTPTransportError::Kind::failed, curl().multi_strerror(code)));
    }
    int queued = 0;
    // The multi handle holds just this one easy handle, so a DONE message can only be about this
    // transfer. Returning or throwing here also skips the poll below, which would otherwise sleep
    // with nothing left to wait for.
    while (CURLMsg* message = curl().multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      const CURLcode result = message->data.result;
      if (result == CURLE_OK) {
        finished = true;
        // The transfer ended without a blank line closing the headers. awaitHead() would loop for
        // ever if headDone stayed false, so the head is made from libcurl's own status, 0 when it
        // has none, and the headers gathered so far.
        if (!headDone) {
          long status = 0;
          curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
          head = HTTPHead{static_cast<int>(status), std::move(pending.headers)};
          headDone = true;
        }
        return;
      }
      // libcurl may leave the error buffer empty; the generic text for the result code then stands
      // in.
      const std::string text = errorText[0] != '\0' ? std::string(errorText) : curl().easy_strerror(result);
      fail(HTTPTransportError(
          result == CURLE_OPERATION_TIMEDOUT ? HTTPTransportError::Kind::timedOut : HTTPTransportError::Kind::failed,
          text));
    }
    curl().multi_poll(multi, nullptr, 0, waitMs, nullptr);
    // Looks again after the sleep so that a wake-up ends the request without one more round of
    // network work.
    if (cancelled.load()) fail(HTTPTransportError(HTTPTransportError::Kind::cancelled, "request cancelled"));
  }

  void rethrowFailure() const {
    if (failure) throw *failure;
  }
};

HTTPTransfer::HTTPTransfer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is a complete type, because unique_ptr needs that to delete it.
HTTPTransfer::~HTTPTransfer() = default;

bool HTTPTransfer::awaitHead(std::optional<std::chrono::steady_clock::time_point> deadline) {
  State& s = *state_;
  for (;;) {
    // The order matters: a stored failure is thrown first, and a head that is already in wins over
    // a deadline that has passed.
    s.rethrowFailure();
    if (s.headDone) return true;
    int waitMs = 1000;
    if (deadline) {
      // Rounds up, so 0.4 ms left becomes a 1 ms wait; rounding down would give 0 and report the
      // deadline as passed too early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // The wait is the smaller of the time left and one second: 250 ms left waits 250, 5000 ms
      // left waits 1000 and then measures again.
      waitMs = static_cast<int>(std::min<int64_t>(left.count(), waitMs));
    }
    s.step(waitMs);
  }
}

const HTTPHead& HTTPTransfer::head() const noexcept { return state_->head; }

std::optional<std::string> HTTPTransfer::readLine() {
  State& s = *state_;
  if (!awaitHead()) return std::nullopt;
  // Only the search position moves ahead while a line is incomplete; readFrom stays at the line's
  // start so that the whole line can be cut out later.
  size_t searchFrom = s.readFrom;
  for (;;) {
    const size_t end = s.buffer.find('\n', searchFrom);
    if (end != std::string::npos || s.finished) {
      if (end == std::string::npos) {
        s.rethrowFailure();
        if (s.readFrom == s.buffer.size()) return std::nullopt;
      }
      // Without a newline the transfer is finished, and the bytes that remain form the last line.
      const size_t stop = end == std::string::npos ? s.buffer.size() : end;
      std::string line = s.buffer.substr(s.readFrom, stop - s.readFrom);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      s.readFrom = end == std::string::npos ? s.buffer.size() : end + 1;
      // Drops consumed bytes only when they pass 64 KiB and outnumber the unread ones, so each
      // erase moves less than it frees. With readFrom 70000 in a buffer of 100000, 30000 bytes
      // move; with 150000 nothing happens yet.
      if (s.readFrom > (1u << 16) && s.readFrom * 2 > s.buffer.size()) {
        s.buffer.erase(0, s.readFrom);
        s.readFrom = 0;
      }
      return line;
    }
    // Bytes up to here hold no newline, so the next search starts at the new ones and a long line
    // is not scanned again from its start.
    searchFrom = s.buffer.size();
    s.step(1000);
  }
}

// Returns what readLine() has not yet consumed, so the two may be mixed in that order. The whole
// remainder is held in memory, and a failure throws instead of returning a partial body.
std::string HTTPTransfer::readToEnd() {
  State& s = *state_;
  awaitHead();
  while (!s.finished) s.step(1000);
  s.rethrowFailure();
  std::string rest = s.buffer.substr(s.readFrom);
  s.buffer.clear();
  s.readFrom = 0;
  return rest;
}

bool isHTTPURL(const std::string& url) {
  try {
    curl();
  } catch (const platform::SharedLibraryError&) {
    return false;  // no URL can be fetched without the library
  }
  CURLU* handle = curl().url();
  if (handle == nullptr) return false;
  bool accepted = false;
  // With no flags set, libcurl does not guess a missing scheme, so a bare host name is refused.
  if (curl().url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl().url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl().url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      const std::string_view name(scheme);
      accepted = (name == "http" || name == "https") && *host != '\0';
    }
    // libcurl allocated both strings, so its own free must release them. Either may still be null
    // when a lookup failed, which curl_free accepts.
    curl().free(scheme);
    curl().free(host);
  }
  curl().url_cleanup(handle);
  return accepted;
}

HTTPClient::HTTPClient() = default;

std::unique_ptr<HTTPTransfer> HTTPClient::start(const HTTPRequest& request, std::stop_token stop) const {
  // Comes first so that a library that cannot be loaded surfaces as HTTPTransportError. Later
  // curl() calls, including the one in the noexcept Wake, then find the table ready.
  curlForTransfer();
  auto state = std::make_unique<HTTPTransfer::State>();
  for (const auto& [name, value] : request.headers) {
    if (breaksLine(name) || breaksLine(value) || name.empty()) {
      // The value may be a key: name the field only.
      throw HTTPTransportError(HTTPTransportError::Kind::failed,
                               "header field \"" + (breaksLine(name) ? std::string("?") : name) + "\" is malformed");
    }
    // "Name;" is curl's way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    state->headerList = curl().slist_append(state->headerList, line.c_str());
  }
  // Big bodies would otherwise wait for a "100 Continue" some servers never send.
  state->headerList = curl().slist_append(state->headerList, "Expect:");
  // Copied because CURLOPT_POSTFIELDS keeps only a pointer, and the caller's request may be gone
  // once start() returns.
  state->body = request.body;

  state->easy = curl().easy_init();
  state->multi = curl().multi_init();
  // Throwing is enough here: State's destructor releases whichever of the three were obtained.
  if (!state->easy || !state->multi || !state->headerList) {
    throw HTTPTransportError(HTTPTransportError::Kind::failed, "cannot set up an HTTP request");
  }
  CURL* easy = state->easy;
  // At least 1, because libcurl reads 0 as its default connect time-out and as no low-speed check
  // at all. The type is long because easy_setopt is variadic and converts nothing.
  const long idle = static_cast<long>(std::max<int64_t>(1, request.idleTimeout.count()));
  curl().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which would be unsound in a program with
  // several threads.
  curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(easy, CURLOPT_POST, 1L);
  curl().easy_setopt(easy, CURLOPT_POSTFIELDS, state->body.data());
  curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(state->body.size()));
  curl().easy_setopt(easy, CURLOPT_HTTPHEADER, state->headerList);
  curl().easy_setopt(easy, CURLOPT_USERAGENT, "Quillmoor");
  curl().easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, idle);
  // Fewer than 1 byte per second for idle seconds ends the transfer with CURLE_OPERATION_TIMEDOUT,
  // which step() turns into Kind::timedOut. No limit is set on the total duration, so a long reply
  // that keeps moving continues.
  curl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idle);
  curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, state->errorText);
  curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HTTPTransfer::State::onHeader);
  // The callbacks hold this raw pointer. It stays valid when the unique_ptr moves into the
  // HTTPTransfer, since the State itself does not move.
  curl().easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
  curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HTTPTransfer::State::onBody);
  curl().easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
  if (curl().multi_add_handle(state->multi, easy) != CURLM_OK) {
    throw HTTPTransportError(HTTPTransportError::Kind::failed, "cannot start an HTTP request");
  }
  // Registered last because a stop already requested runs Wake right here, and Wake needs the
  // multi handle. The cancellation then surfaces at the owner's first step().
  state->onStop.emplace(std::move(stop), HTTPTransfer::State::Wake{state.get()});
  return std::unique_ptr<HTTPTransfer>(new HTTPTransfer(std::move(state)));
}

// The status is not judged here: a 404 or 500 returns normally, and only transport failures throw.
HTTPResponse HTTPClient::send(const HTTPRequest& request, std::stop_token stop) const {
  const auto transfer = start(request, std::move(stop));
  transfer->awaitHead();
  std::string body = transfer->readToEnd();
  return HTTPResponse{transfer->head(), std::move(body)};
}

}  // namespace tw
