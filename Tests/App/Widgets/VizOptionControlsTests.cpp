/*
 * Checks option rows that read and write a setting through a getter and a setter supplied by the
 * caller. A test builds a row over a local value, moves the slider, edits the field or clicks a
 * pill, then compares what was stored, what was reported and what the controls now show. Slider
 * positions run from 0 to 1000 across the range, while a typed value may go beyond that range when
 * a wider hard range is given.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "App/QtTestApp.hpp"
#include "App/Widgets/VizOptionControls.hpp"

namespace tw {
namespace {

// A stored setting and what the row reported.
struct Setting {
  double stored = 0;
  std::vector<double> applied;
  // The returned functions capture this, so the Setting must outlive the row and stay in place;
  // the tests declare it before the row for that reason.
  VizOptionValue value() {
    return {[this] { return stored; }, [this](double x) { stored = x; }};
  }
};

void typeInto(QLineEdit* field, const QString& text) {
  field->setText(text);
  // setText clears the modified flag, so it is set again to make the text look typed by a user.
  // The signal then stands in for pressing Return or leaving the field.
  field->setModified(true);
  emit field->editingFinished();
}

TEST(VizOptionControls, ScrubberStoresClampsAndApplies) {
  testing::ensureQtApp();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double stored;
    std::optional<QString> typed;  // else the knob moves to `knob`
    int knob;
    double wantStored;
    std::optional<double> wantApplied;  // none: nothing applied
    int wantKnob;
    QString wantField;
  };
  // Range 0...0.3, hard 0...20, three digits; the knob has 1000 steps.
  const Case cases[] = {
      {"typed inside hard, beyond range", 0.11, QString("8"), 0, 8, 8, 1000, "8.000"},
      {"typed above hard", 0.11, QString("25"), 0, 20, 20, 1000, "20.000"},
      {"typed below hard", 0.11, QString("-1"), 0, 0, 0, 0, "0.000"},
      {"typed garbage", 0.11, QString("abc"), 0, 0.11, std::nullopt, 367, "0.110"},
      {"knob to the middle", 0.11, std::nullopt, 500, 0.15, 0.15, 500, "0.150"},
      {"stored NaN, knob moved", nan, std::nullopt, 200, 0.06, 0.06, 200, "0.060"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Setting s{c.stored};
    std::unique_ptr<VizOptionRow> row(vizOptionScrubber(
        s.value(), {0, 0.3}, {0, 20}, 3, 86, [&s](double v) { s.applied.push_back(v); }));
    QSlider* slider = vizOptionSliderOf(row.get());
    QLineEdit* field = vizOptionFieldOf(row.get());
    ASSERT_TRUE(slider && field);
    EXPECT_EQ(slider->width(), 86);
    if (c.typed) {
      typeInto(field, *c.typed);
    } else {
      slider->setValue(c.knob);
    }
    EXPECT_NEAR(s.stored, c.wantStored, 1e-9);
    if (c.wantApplied) {
      // Exactly one report: moving the knob to match a typed value must not come back as a second
      // change.
      ASSERT_EQ(s.applied.size(), 1u);
      EXPECT_NEAR(s.applied[0], *c.wantApplied, 1e-9);
    } else {
      EXPECT_TRUE(s.applied.empty());
    }
    EXPECT_EQ(slider->value(), c.wantKnob);
    EXPECT_EQ(field->text(), c.wantField);
  }
}

TEST(VizOptionControls, ReadingNeverRewritesAndNaNReadsAsLowerBound) {
  testing::ensureQtApp();
  Setting s{std::numeric_limits<double>::quiet_NaN()};
  std::unique_ptr<VizOptionRow> row(vizOptionSlider("GRAIN", s.value(), {0.88, 2}, {{0.1, 20}}, 2, nullptr));
  EXPECT_EQ(row->objectName(), "GRAIN");
  EXPECT_EQ(vizOptionSliderOf(row.get())->value(), 0);
  row->refresh();
  // The lower bound is only how NaN is shown; a refresh must not write 0.88 into the setting.
  EXPECT_TRUE(std::isnan(s.stored));

  // Without a hard clamp the typed value is held to the slider's range.
  Setting orb{1.5};
  std::unique_ptr<VizOptionRow> bare(vizOptionSlider("ORB SIZE", orb.value(), {1, 2.5}, std::nullopt, 2, nullptr));
  typeInto(vizOptionFieldOf(bare.get()), "3");
  EXPECT_EQ(orb.stored, 2.5);
}

TEST(VizOptionControls, BareSliderClampsToItsRange) {
  testing::ensureQtApp();
  Setting s{0.4};
  std::unique_ptr<VizOptionRow> row(
      vizOptionSliderBare("REVEAL SPEED", s.value(), {1, 30}, [&s](double v) { s.applied.push_back(v); }));
  QSlider* slider = vizOptionSliderOf(row.get());
  EXPECT_EQ(slider->value(), 0);  // 0.4 rests at 1
  // Building the row leaves an out-of-range value alone. It takes a move of the knob to store a
  // new one.
  EXPECT_EQ(s.stored, 0.4);
  EXPECT_EQ(vizOptionFieldOf(row.get()), nullptr);
  slider->setValue(1000);
  EXPECT_EQ(s.stored, 30);
  ASSERT_EQ(s.applied.size(), 1u);
  EXPECT_EQ(s.applied[0], 30);
}

TEST(VizOptionControls, TogglesAndPillsReportPicksAndShowTheGivenState) {
  testing::ensureQtApp();
  struct Case {
    bool on;
    const char* click;
    bool wantSet;
  };
  // Clicking the pill that already matches the state must report as well, so both pills are tried
  // in both states.
  for (const Case& c : {Case{true, "off", false}, Case{true, "on", true}, Case{false, "on", true},
                        Case{false, "off", false}}) {
    SCOPED_TRACE(std::string(c.on ? "on, click " : "off, click ") + c.click);
    for (bool inlineRow : {false, true}) {
      std::vector<bool> sets;
      // Both factories share one signature, so a single pointer runs the same checks on either
      // layout.
      auto make = inlineRow ? &vizOptionToggleInline : &vizOptionToggle;
      // The getter keeps returning c.on whatever is clicked, which lets the last check tell the
      // caller's state from the pill's own toggling.
      std::unique_ptr<VizOptionRow> row(make("TOUCH SAND", [&] { return c.on; },
                                             [&sets](bool v) { sets.push_back(v); }, nullptr));
      EXPECT_EQ(vizOptionPillOf(row.get(), "on")->isChecked(), c.on);
      EXPECT_EQ(vizOptionPillOf(row.get(), "off")->isChecked(), !c.on);
      vizOptionPillOf(row.get(), c.click)->click();
      EXPECT_EQ(sets, std::vector<bool>{c.wantSet});
      // The pills show the caller's state, not the click.
      EXPECT_EQ(vizOptionPillOf(row.get(), "on")->isChecked(), c.on);
    }
  }

  std::vector<int> picks;
  // The getter returns 5, outside the indices 0 to 2 of the three pills, so none of them may be
  // checked.
  std::unique_ptr<VizOptionRow> pills(
      vizOptionPillRow("EFFECT", {"spiral", "accretion", "implosion"}, [] { return 5; },
                       [&picks](int i) { picks.push_back(i); }));
  for (const char* name : {"spiral", "accretion", "implosion"}) {
    EXPECT_FALSE(vizOptionPillOf(pills.get(), name)->isChecked()) << name;
  }
  vizOptionPillOf(pills.get(), "accretion")->click();
  EXPECT_EQ(picks, std::vector<int>{1});
}

TEST(VizOptionControls, FieldShowsDigitsInTheLocale) {
  EXPECT_EQ(vizOptionFieldText(1, 2, QLocale(QLocale::English, QLocale::UnitedStates)), "1.00");
  EXPECT_EQ(vizOptionFieldText(1, 2, QLocale(QLocale::German, QLocale::Germany)), "1,00");
  EXPECT_EQ(vizOptionFieldText(8.285, 3, QLocale(QLocale::English, QLocale::UnitedStates)), "8.285");
  // No group separator is expected, although US English would normally write 1,234.5.
  EXPECT_EQ(vizOptionFieldText(1234.5, 1, QLocale(QLocale::English, QLocale::UnitedStates)), "1234.5");
}

}  // namespace
}  // namespace tw
