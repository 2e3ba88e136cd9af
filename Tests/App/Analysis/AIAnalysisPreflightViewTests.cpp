/*
 * Checks the sheet that asks for consent, for an effort, or for both before an AI analysis, as a
 * widget on its own without a flow model. Each test builds the view through a small harness whose
 * start and cancel callbacks record what the view reports, then drives the real buttons, slider
 * and toggle. The expected texts are kept once and joined per case, so their order is checked
 * along with their wording. A Qt application must exist before a view is built, so each test
 * ensures one first.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <optional>
#include <string>
#include <vector>

#include "App/Analysis/AIAnalysisPreflightView.hpp"
#include "App/QtTestApp.hpp"
#include "App/Widgets/AIReasoningEffortSlider.hpp"

namespace tw {
namespace {

// Sends the key press synchronously, so its effect can be checked on the next line. A key the
// target ignores goes on to its parent widgets, which is how a press on the toggle can reach the
// sheet.
void press(QWidget& target, int key) {
  QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(&target, &event);
}

// What one call of the start action handed over; an empty effort means that none was asked for.
struct Answer {
  std::optional<AIReasoningEffort> effort;
  bool alwaysUse = false;
};

// Holds the view together with a record of its answers. The callbacks capture this object's
// address, so it must stay where it was built. The view is declared last and so is destroyed
// first, while the record it writes to still exists.
struct Sheet {
  std::vector<Answer> started;
  int cancelled = 0;
  std::unique_ptr<AIAnalysisPreflightView> view;

  Sheet(AIReasoningEffort effort, bool asksEffort, std::optional<QString> recipient) {
    AIAnalysisPreflightView::Actions actions;
    actions.start = [this](std::optional<AIReasoningEffort> chosen, bool always) {
      started.push_back({chosen, always});
    };
    actions.cancel = [this] { ++cancelled; };
    view = std::make_unique<AIAnalysisPreflightView>(effort, asksEffort, std::move(recipient), std::move(actions));
  }
};

// The consent texts in the order the sheet shows them. They name OpenAI, so they fit only cases
// with that recipient.
const QString kConsentLines[] = {
    QStringLiteral("Send scan details to OpenAI?"),
    QStringLiteral("AI analysis sends OpenAI the file names, folder paths, sizes and dates from this scan \u2014 never "
                   "file contents."),
    QStringLiteral("OpenAI's privacy policy applies to what it receives. Quillmoor asks once per provider; you can "
                   "withdraw this in Settings \u203a Provider."),
    QStringLiteral("<a href=\"https://quillmoor.app/privacy\">Learn more</a>"),
};
// The texts below the effort heading. The heading itself is left out because it differs: "Choose
// AI analysis effort" alone, "Analysis effort" below the consent section.
const QString kEffortTail[] = {
    QStringLiteral("Higher effort can find subtler cleanup opportunities, but each AI step takes longer."),
    QStringLiteral("When this is off, Quillmoor asks again before the next supported analysis."),
};

// Consent only, effort only, both: the sections, their texts in order,
// the heading and the start button's title.
TEST(AIAnalysisPreflightView, SectionsHeadingAndStartTitleFollowWhatIsAsked) {
  testing::ensureQtApp();
  struct Case {
    const char* name;
    bool asksEffort;
    std::optional<QString> recipient;
    QStringList texts;
    bool divider;
    QString start;
  };
  const QStringList consent(std::begin(kConsentLines), std::end(kConsentLines));
  const QStringList effortOnly = QStringList{QStringLiteral("Choose AI analysis effort"), kEffortTail[0],
                                             kEffortTail[1]};
  const QStringList both = consent + QStringList{QStringLiteral("Analysis effort"), kEffortTail[0], kEffortTail[1]};
  // The divider is expected only when both sections are there, and a recipient decides the start
  // title even when an effort is asked too.
  const std::vector<Case> cases = {
      {"consent only", false, QStringLiteral("OpenAI"), consent, false, QStringLiteral("Send to OpenAI")},
      {"effort only", true, std::nullopt, effortOnly, false, QStringLiteral("Start Analysis")},
      {"both", true, QStringLiteral("OpenAI"), both, true, QStringLiteral("Send to OpenAI")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sheet sheet(AIReasoningEffort::medium, c.asksEffort, c.recipient);
    AIAnalysisPreflightView& view = *sheet.view;
    EXPECT_EQ(view.texts(), c.texts);
    EXPECT_EQ(view.consentTitle() != nullptr, c.recipient.has_value());
    EXPECT_EQ(view.slider() != nullptr, c.asksEffort);
    EXPECT_EQ(view.alwaysUseToggle() != nullptr, c.asksEffort);
    EXPECT_EQ(view.effortDivider() != nullptr, c.divider);
    EXPECT_EQ(view.startButton().text(), c.start);
    EXPECT_EQ(view.cancelButton().text(), QStringLiteral("Cancel"));
    EXPECT_EQ(view.width(), 440);
    // Without the effort section both pointers are null, so they are read only when it was asked
    // for.
    if (c.asksEffort) {
      EXPECT_EQ(view.slider()->effort(), AIReasoningEffort::medium) << "starts at the given effort";
      EXPECT_FALSE(view.alwaysUseToggle()->isChecked());
    }
  }
}

// The start button hands over the chosen effort (none when none was asked)
// and the toggle; Esc cancels and Return starts; nothing else is called.
TEST(AIAnalysisPreflightView, ButtonsAndKeysAnswerWithTheChoices) {
  testing::ensureQtApp();
  {
    Sheet sheet(AIReasoningEffort::high, true, QStringLiteral("OpenAI"));
    // Position 3 is max, while the sheet started at high, so the answers below prove that the
    // slider's value is handed over and not the initial one.
    sheet.view->slider()->slider().setValue(3);
    sheet.view->alwaysUseToggle()->setChecked(true);
    sheet.view->startButton().click();
    // Return on the focusable toggle must start again and leave it checked: the click and the key
    // give two equal answers.
    press(*sheet.view->alwaysUseToggle(), Qt::Key_Return);
    ASSERT_EQ(sheet.started.size(), 2u);
    for (const Answer& answer : sheet.started) {
      EXPECT_EQ(answer.effort, std::optional<AIReasoningEffort>(AIReasoningEffort::max));
      EXPECT_TRUE(answer.alwaysUse);
    }
    EXPECT_EQ(sheet.cancelled, 0);
    // Escape and the Cancel button count one each, hence 2, and neither adds a start.
    press(*sheet.view->alwaysUseToggle(), Qt::Key_Escape);
    sheet.view->cancelButton().click();
    EXPECT_EQ(sheet.cancelled, 2);
    EXPECT_EQ(sheet.started.size(), 2u);
  }
  {
    Sheet sheet(AIReasoningEffort::high, false, QStringLiteral("Anthropic"));
    sheet.view->startButton().click();
    ASSERT_EQ(sheet.started.size(), 1u);
    // The sheet was given high but did not ask, so it must report no effort and not the one it was
    // given.
    EXPECT_EQ(sheet.started[0].effort, std::nullopt);
    EXPECT_FALSE(sheet.started[0].alwaysUse);
  }
}

// The sheet is 440 wide and tall enough for every wrapped line at that
// width: its size is what it asks of the dialog around it.
TEST(AIAnalysisPreflightView, TakesItsFixedWidthAndTheHeightOfItsWrappedTexts) {
  testing::ensureQtApp();
  Sheet sheet(AIReasoningEffort::high, true, QStringLiteral("OpenAI"));
  sheet.view->adjustSize();
  // The view is never shown, so the layout is applied by hand; otherwise the labels and buttons
  // might not have their final geometry when measured.
  sheet.view->layout()->setGeometry(sheet.view->rect());
  EXPECT_EQ(sheet.view->size(), sheet.view->sizeHint());
  EXPECT_EQ(sheet.view->width(), AIAnalysisPreflightView::kWidth);
  const QLabel* title = sheet.view->consentTitle();
  EXPECT_EQ(title->height(), title->heightForWidth(title->width())) << "the title is not cut";
  // QRect::bottom() is top + height - 1, so a button that ends exactly at the padding lies one
  // below this limit and passes.
  EXPECT_LE(sheet.view->startButton().geometry().bottom(), sheet.view->height() - AIAnalysisPreflightView::kPadding);
}

}  // namespace
}  // namespace tw
