// VizGlassEtchMark: the hovered treemap folder's name etched into its open
// pane of glass.
//
// The mark covers the stage (its points are stage points) and never takes
// the pointer; its visibility is left to the screen. For an etch whose cell is at least 76 x 38 it draws a title
// and, in a cell taller than 132 with a second line, that line below it,
// each as four blurred copies of the text (a soft shadow down and to the
// right, a dark upper edge, a light lower edge, a faint glow) and no sharp
// fill, so the letters read as cut into the glass. The block fades in with
// the pane's opening (invisible up to 18% open, whole from 60%), is
// centred on the cell's midX, and sits at the height inside the cell that
// stays near the centre while covering as little of the other pills as it
// can; changes of that height glide over 0.18 s (another folder's etch starts in
// place).
//
// Main thread only.
#pragma once

#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "App/Stage/VizStageTypes.hpp"

class QVariantAnimation;

namespace tw {

class VizStageBridge;

class VizGlassEtchMark final : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kMinWidth = 76;
  static constexpr double kMinHeight = 38;
  static constexpr double kSubMinHeight = 132;
  static constexpr int kGlideMs = 180;

  // The etch's sizes, in points.
  struct Metrics {
    double title = 0;  // T
    double sub = 0;    // S
    bool showSub = false;
    double blockWidth = 0;   // B
    double blockHeight = 0;  // H
  };

  explicit VizGlassEtchMark(QWidget* parent = nullptr);

  // The map screen's etch overlay: a mark that follows the bridge's etch
  // and labels.
  static VizGlassEtchMark* overlay(const std::shared_ptr<VizStageBridge>& bridge, QWidget* parent = nullptr);

  // Sets what to etch and the pills to avoid; no etch hides the mark.
  void setEtch(std::optional<VizGlassEtch> etch, std::vector<VizLabel> pills);
  const std::optional<VizGlassEtch>& etch() const noexcept { return etch_; }
  // Whether an etch is drawn: one is set and its cell is large enough.
  bool shows() const;

  // False for a cell below 76 x 38.
  static bool drawable(const QRectF& rect);
  static Metrics metrics(const VizGlassEtch& etch);
  // clamp((open - 0.18) / 0.42, 0, 1).
  static double opacity(float open);
  // The pills to avoid: all but the folder's own and the faint ones.
  static std::vector<QRectF> obstacles(const VizGlassEtch& etch, const std::vector<VizLabel>& pills);
  // The vertical centre of a block of `block` inside `pane`.
  static double band(const QRectF& pane, QSizeF block, const std::vector<QRectF>& pills);

  // The vertical centre the block is gliding to, and where it is now.
  double targetY() const noexcept { return targetY_; }
  double currentY() const noexcept { return currentY_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<VizGlassEtch> etch_;
  std::vector<VizLabel> pills_;
  double targetY_ = 0;
  double currentY_ = 0;
  QVariantAnimation* glide_ = nullptr;
};

}  // namespace tw
