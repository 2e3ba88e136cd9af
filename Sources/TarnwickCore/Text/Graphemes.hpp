// Lengths and cuts of UTF-8 text in user-perceived characters: extended
// grapheme clusters, as a reader counts them. A letter with its combining
// marks, an emoji sequence and a CR LF pair are one character each; "…" is
// one character though it takes three bytes.
//
// Character budgets of texts meant for a language model are counted this
// way, and a cut never splits a character, so what is kept reads as it
// did. The cuts return views into the given text, at byte offsets where a
// character begins or ends. Ill-formed UTF-8 is counted as the text decoder
// sees it (each bad sequence one character) and cut between whole bytes. A text beyond 2 GiB is counted by code points.
//
// Pure functions; safe to call from any thread at once. Never throw.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw {

// The number of extended grapheme clusters in the text.
size_t graphemeCount(std::string_view text) noexcept;

// The first `count` characters of the text, or the whole text when it holds
// no more than that.
std::string_view graphemePrefix(std::string_view text, size_t count) noexcept;

// The last `count` characters of the text, or the whole text when it holds
// no more than that.
std::string_view graphemeSuffix(std::string_view text, size_t count) noexcept;

}  // namespace tw
