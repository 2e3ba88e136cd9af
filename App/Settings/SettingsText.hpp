// SettingsText: how the settings tabs clean what was typed: trimmed() drops
// Unicode space separators and horizontal tabs at both ends, as a one-line
// field picks them up; line breaks stay.
#pragma once

#include <QString>

namespace tw {

inline QString settingsTrimmed(const QString& text) {
  const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && blank(text[start])) ++start;
  while (end > start && blank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

}  // namespace tw
