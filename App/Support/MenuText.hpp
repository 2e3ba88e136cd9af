// vizMenuText: a text as a Qt menu item or button must be given it to show
// it as written. Qt takes "&" for the mark of a mnemonic (a menu would show
// "Exclude & Never Suggest Again" as "Exclude _Never Suggest Again" and
// bind Alt+N to it), so each "&" is doubled. Use it for every text of an
// action or a push button that may hold one: fixed titles with "&" and
// names that come from the disk alike.
//
// Kept in this header (no source file of its own), so that the app's
// library keeps its batches of sources as they are.
#pragma once

#include <QLatin1Char>
#include <QString>

namespace tw {

inline QString vizMenuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace tw
