// The rejected-proposals footer: its count line and its entries.
#include <gtest/gtest.h>

#include <QLabel>

#include "App/QtTestApp.hpp"
#include "App/Results/VizRejectedFooter.hpp"
#include "App/Results/VizResultsPanelParts.hpp"

namespace tw {
namespace {

// Checks the footer's count line, its opening and closing, and the texts of its entries. The
// helper collects the label texts in child order, or nothing while the entries are hidden. It asks
// isHidden(), which works even though the footer itself is not shown in the first test.
std::vector<QString> shownTexts(const VizRejectedFooter& footer) {
  std::vector<QString> out;
  if (footer.entries()->isHidden()) return out;
  for (const QLabel* label : footer.entries()->findChildren<QLabel*>()) out.push_back(label->text());
  return out;
}

TEST(VizRejectedFooter, TheLineCountsProposalsAndOpensIntoEveryEntry) {
  testing::ensureQtApp();
  EXPECT_EQ(VizRejectedFooter::title(1), "1 proposal rejected by safety checks");
  EXPECT_EQ(VizRejectedFooter::title(2), "2 proposals rejected by safety checks");

  VizRejectedFooter footer({{"Old caches", "inside an app bundle"}, {"Old caches", "outside the scan root"}});
  EXPECT_FALSE(footer.isOpen()) << "closed when first shown";
  EXPECT_EQ(footer.button()->text(), "2 proposals rejected by safety checks");
  EXPECT_TRUE(shownTexts(footer).empty());

  footer.button()->click();
  EXPECT_TRUE(footer.isOpen());
  // Label and reason are separate QLabels, so two entries give four texts.
  EXPECT_EQ(shownTexts(footer), (std::vector<QString>{"Old caches", "inside an app bundle", "Old caches",
                                                      "outside the scan root"}))
      << "two proposals with one label are two entries, in order";

  // No events are processed before the texts are read, so the old labels must already be gone from
  // the entries when setRejected() returns.
  footer.setRejected({{"Logs", "too broad"}});
  EXPECT_TRUE(footer.isOpen()) << "a new list keeps the footer open";
  EXPECT_EQ(footer.button()->text(), "1 proposal rejected by safety checks");
  EXPECT_EQ(shownTexts(footer), (std::vector<QString>{"Logs", "too broad"}));

  footer.button()->click();
  EXPECT_FALSE(footer.isOpen());
  EXPECT_TRUE(shownTexts(footer).empty());
}

TEST(VizRejectedFooter, ALongReasonWrapsUnderItsLabel) {
  testing::ensureQtApp();
  // Sixty times seven characters make 420, far too wide for the 220 pixels given below.
  std::string words;
  for (int i = 0; i < 60; ++i) words += "reason ";
  VizRejectedFooter footer({{"Label", words}});
  footer.toggle();
  footer.resize(220, 400);
  footer.show();
  QLabel* label = nullptr;
  for (QLabel* each : footer.entries()->findChildren<QLabel*>()) {
    // The entry has two labels; the prefix picks the reason, as "Label" does not begin with it.
    if (each->text().startsWith("reason")) label = each;
  }
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->wordWrap());
  EXPECT_GT(label->heightForWidth(200), 3 * label->fontMetrics().height()) << "several lines, nothing cut";
}

}  // namespace
}  // namespace tw
