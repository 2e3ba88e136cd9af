// AppLinks: the product's pages on its web site that the app opens in the
// user's browser (the Help menu, the General settings tab, the analysis
// consent text).
#pragma once

#include <QUrl>

namespace tw {

class AppLinks final {
 public:
  AppLinks() = delete;

  static constexpr const char* kSite = "https://quillmoor.app";

  // The privacy policy: the site's "/privacy" page.
  static QUrl privacyPolicy() { return QUrl(QString::fromLatin1(kSite) + QStringLiteral("/privacy")); }
};

}  // namespace tw
