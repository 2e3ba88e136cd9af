// A flow model with a landed snapshot whose consent, effort and provider
// choice are the real provider settings in the scratch preferences, and
// whose provider factory records the effort each run asked for.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "App/Flow/FlowRunsRig.hpp"
#include "App/Support/AppNotifications.hpp"
#include "TarnwickCore/Accounts/ProviderSettings.hpp"

namespace tw::testing {

class AIAnalysisStartTest : public FlowRunsTest {
 public:
  AIAnalysisStartTest() {
    QObject::connect(&AppNotifications::shared(), &AppNotifications::posted, &receiver,
                     [this](const QString& name, const QVariant& object) {
                       posted.emplace_back(name.toStdString(), object.toString().toStdString());
                     });
  }

  // The model, scanned until its snapshot is ready; consent is read from
  // the settings, not from the rig's flag.
  void readyModel() {
    VizFlowEnvironment env = environment();
    env.hasAIConsent = nullptr;
    env.makeProvider = [this](std::optional<AIReasoningEffort> effort) -> std::unique_ptr<LLMProvider> {
      if (!providerMade) return nullptr;
      std::lock_guard<std::mutex> guard(lock);
      efforts.push_back(effort);
      return std::make_unique<SilentProvider>();
    };
    model = std::make_unique<VizFlowModel>(env);
    scanToReady();
  }

  ProviderSettings settings() const { return ProviderSettings(preferences); }

  // S: the provider takes an effort (OpenAI through the ChatGPT account);
  // otherwise Anthropic with an API key.
  void chooseProvider(bool takesEffort) {
    ProviderSettings s = settings();
    s.setActiveKind(takesEffort ? ProviderKind::openai : ProviderKind::anthropic);
    s.setOpenAIAuthMode(takesEffort ? OpenAIAuthMode::chatgpt : OpenAIAuthMode::apiKey);
  }

  std::vector<std::optional<AIReasoningEffort>> runEfforts() {
    std::lock_guard<std::mutex> guard(lock);
    return efforts;
  }
  size_t runs() {
    std::lock_guard<std::mutex> guard(lock);
    return calls.size();
  }
  // Until the run in flight, if any, has ended.
  bool settled() {
    return pumpUntil([&] { return !model->analyzeStatus().has_value(); });
  }

  QObject receiver;
  std::vector<std::pair<std::string, std::string>> posted;
  std::vector<std::optional<AIReasoningEffort>> efforts;
};

}  // namespace tw::testing
