#pragma once
// What the application suites share: scripted user-interface services (every message, question
// and file dialog is recorded and answered from a script; the wait form runs its job at once),
// package files built in code, and a flat view of a tree's items.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/UIServices.h"

#include <QString>
#include <QStringList>

class QTreeWidget;

// Qt's strings as text in test messages.
inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }
inline void PrintTo(const QStringList& AList, std::ostream* AOut)
{
  *AOut << "{";
  for (const QString& text : AList)
    *AOut << " \"" << text.toStdString() << "\"";
  *AOut << " }";
}

namespace apptest {

// Whether a wait form is on screen.
bool WaitFormShown();

class TScriptedUI : public TUIServices {
public:
  // A message never shows over a wait form: the form of the work it speaks of is gone first.
  void ShowMessage(const std::string& AText) override
  {
    EXPECT_FALSE(WaitFormShown()) << "a wait form stays on screen behind the message: " << AText;
    Messages.push_back(AText);
  }
  bool Confirm(const std::string& AQuestion) override
  {
    Questions.push_back(AQuestion);
    if (Answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << AQuestion;
      return false;
    }
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  std::vector<std::string> OpenFiles(const TFileDialogOptions& AOptions) override
  {
    OpenDialogs.push_back(AOptions);
    if (OpenChoices.empty()) {
      ADD_FAILURE() << "unexpected open dialog: " << AOptions.Id;
      return {};
    }
    std::vector<std::string> chosen = OpenChoices.front();
    OpenChoices.pop_front();
    return chosen;
  }
  std::string SaveFile(const TFileDialogOptions& AOptions) override
  {
    SaveDialogs.push_back(AOptions);
    if (SaveChoices.empty()) {
      ADD_FAILURE() << "unexpected save dialog: " << AOptions.Id;
      return {};
    }
    std::string chosen = SaveChoices.front();
    SaveChoices.pop_front();
    return chosen;
  }
  // The load-options question: recorded, then cancelled as told (Escape), else answered by the
  // edit (unchanged without one).
  std::optional<TQuelmarLoadOptions> EditLoadOptions(const TQuelmarLoadOptions& AOptions) override
  {
    LoadOptionsAsked.push_back(AOptions);
    if (CancelLoadOptions)
      return std::nullopt;
    TQuelmarLoadOptions answer = AOptions;
    if (LoadOptionsEdit)
      LoadOptionsEdit(answer);
    return answer;
  }
  // Each wait form asks once: the count says how many were shown.
  int WaitFormDelay() const override
  {
    ++WaitForms;
    return 0;
  }

  // Answers, consumed in order ("" or an empty list cancels a dialog).
  std::deque<bool> Answers;
  std::deque<std::vector<std::string>> OpenChoices;
  std::deque<std::string> SaveChoices;
  std::function<void(TQuelmarLoadOptions&)> LoadOptionsEdit;
  bool CancelLoadOptions = false;
  // What was asked and shown, in order.
  std::vector<std::string> Messages;
  std::vector<std::string> Questions;
  std::vector<TFileDialogOptions> OpenDialogs;
  std::vector<TFileDialogOptions> SaveDialogs;
  std::vector<TQuelmarLoadOptions> LoadOptionsAsked;
  mutable int WaitForms = 0;
};

// One tree item as the tests compare it: its depth, text, tag string and picture index.
struct TItemRow {
  int Depth;
  std::string Text;
  std::string Tag;
  int Image;
  bool operator==(const TItemRow&) const = default;
};
std::ostream& operator<<(std::ostream& AOut, const TItemRow& ARow);

// Every item of the tree, depth first, in order.
std::vector<TItemRow> Rows(const QTreeWidget& ATree);
// The texts only, indented two blanks per level.
std::vector<std::string> Texts(const QTreeWidget& ATree);

void WriteFile(const std::string& APath, const std::string& ABytes);
std::string ReadFile(const std::string& APath);
// A small picture with four quadrants in two colours, encoded by the extension's codec.
std::string PictureBytes(const std::string& AExtension, int ASize = 8);
// A short sound as a WAV file: 16-bit mono PCM at 8000 Hz, a ramp of AMilliseconds (a quarter of a
// second unless told).
std::string WavBytes(std::uint32_t AMilliseconds = 250);
// Whether python's zipfile reads every entry of the file with its CRC intact.
bool ZipIsValid(const std::string& APath);

} // namespace apptest
