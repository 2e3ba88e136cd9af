// The line formats and filters shared by the text reports a model reads.
//
// Lines are joined by single line feeds with none after the last; fields
// are separated by " | "; every number is a plain decimal integer, bytes
// in bytes. The formats are what the model parses and what the tool
// descriptions name ("dir|ext|count|bytes|age"), so they are fixed to the
// character:
//
//   dirLine        <path> | <subtree bytes>
//   aggregateLine  <dir> | ext=<ext or -> | n=<count> | <bytes> | age=<bucket>
//   fileLine       <path> | <bytes> | age=<bucket of now - mtime>
//
// A path is claimed when it lies at or below a folder the rules tier claims
// whole; excluded when the user's exclusions cover it (ExclusionIndex::
// excludes). Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct AggregateRow;
struct DirRow;
struct ExclusionIndex;
struct MatchedFile;

namespace ReportLines {

std::string joined(const std::vector<std::string>& lines);
// The pieces between line feeds: the empty text is one empty line.
std::vector<std::string> split(std::string_view text);

std::string dirLine(const DirRow& row);
std::string aggregateLine(const AggregateRow& row);
std::string fileLine(const MatchedFile& file, int64_t now);

bool claimedOrExcluded(std::string_view path, const std::vector<std::string>& claimed,
                       const ExclusionIndex& exclusions);

// A row count the model asked for, kept where four times it still fits an
// int64_t (the reports over-fetch fourfold); negative counts ask for none.
int64_t clampedRowCount(int64_t count) noexcept;

}  // namespace ReportLines
}  // namespace tw
