// A dialogs service for tests: answers message boxes and file dialogs from
// lists given by the test, records everything shown or opened, and is
// installed for its lifetime.
#pragma once

#include <gtest/gtest.h>

#include <QFileInfo>

#include <deque>
#include <functional>
#include <optional>

#include "app/shell/Dialogs.h"

class TScriptedDialogs : public IDialogs {
 public:
  struct TShown {
    QString text, title;
    TMsgKind kind;
    TMsgButtons buttons;
    QString details;  // the part of the box that scrolls (MessageBoxWithDetails)
  };

  TScriptedDialogs() { FBefore = SetDialogs(this); }
  ~TScriptedDialogs() override { SetDialogs(FBefore); }

  std::deque<TMsgResult> Answers;  // message boxes; WhenEmpty when empty
  TMsgResult WhenEmpty = TMsgResult::Ok;
  std::deque<QString> FileNames;   // file dialogs; empty (cancel) when empty
  int FilesAsked = 0;              // file dialogs shown so far
  // Runs once while the next file dialog is open (another workstation
  // acts while the clerk chooses the file), then is cleared.
  std::function<void()> WhileFileDialogOpen;
  // The same for the next message box.
  std::function<void()> WhileMessageBoxOpen;
  std::vector<TShown> Shown;
  QStringList Opened;                               // OpenWithShell targets
  std::vector<std::pair<QString, QStringList>> Started;  // StartProgram calls

  TMsgResult MessageBox(QWidget*, const QString& text, const QString& title, TMsgKind kind,
                        TMsgButtons buttons) override {
    return MessageBoxWithDetails(nullptr, text, QString(), title, kind, buttons);
  }
  TMsgResult MessageBoxWithDetails(QWidget*, const QString& text, const QString& details, const QString& title,
                                   TMsgKind kind, TMsgButtons buttons) override {
    Shown.push_back({text, title, kind, buttons, details});
    if (auto meanwhile = std::move(WhileMessageBoxOpen)) {
      WhileMessageBoxOpen = nullptr;
      meanwhile();
    }
    if (Answers.empty()) return WhenEmpty;
    TMsgResult answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return NextFile(); }
  // The files chosen in save dialogs that ask their own "already exists.
  // Do you want to replace it?" question (taken as answered Yes), and in
  // those that leave that question to the program.
  QStringList ReplaceAsked, SavedWithoutReplaceQuestion;
  // Where each save dialog opened (the file name or folder it was given),
  // in order.
  QStringList SaveStarts;
  QString SaveFileName(QWidget*, const QString&, const QString& start, const QString&) override {
    SaveStarts << start;
    return NextSaveFile();
  }
  QString SaveFileNameNoOverwriteQuestion(QWidget*, const QString&, const QString& start, const QString&,
                                          const QString& note) override {
    SaveStarts << start;
    if (!note.isEmpty()) SaveNotes << note;
    QString name = NextFile();
    if (!name.isEmpty()) SavedWithoutReplaceQuestion << name;
    return name;
  }
  QStringList SaveNotes;  // the notes save dialogs showed
  QString SaveFileNameWithNote(QWidget*, const QString&, const QString& start, const QString&,
                               const QString& note) override {
    SaveStarts << start;
    SaveNotes << note;
    return NextSaveFile();
  }
  bool OpenWithShell(const QString& target) override {
    Opened << target;
    return true;
  }
  bool StartProgram(const QString& program, const QStringList& arguments) override {
    Started.emplace_back(program, arguments);
    return true;
  }
  // Input boxes: the next of Inputs (nullopt: Cancel), or a cancel when empty.
  std::deque<std::optional<QString>> Inputs;
  QStringList Prompts;
  std::optional<QString> InputText(QWidget*, const QString&, const QString& prompt, const QString&) override {
    Prompts << prompt;
    if (Inputs.empty()) return std::nullopt;
    const bool cancelled = !Inputs.front().has_value();
    const QString answer = Inputs.front().value_or(QString());
    Inputs.pop_front();
    if (cancelled) return std::nullopt;
    return answer;
  }
  // Password boxes: the next of Passwords, or a cancel (empty) when empty.
  std::deque<QString> Passwords;
  QString InputPassword(QWidget*, const QString& title, const QString& prompt) override {
    Prompts << title + ": " + prompt;
    if (Passwords.empty()) return {};
    QString answer = Passwords.front();
    Passwords.pop_front();
    return answer;
  }

 private:
  QString NextFile() {
    ++FilesAsked;
    if (auto meanwhile = std::move(WhileFileDialogOpen)) {
      WhileFileDialogOpen = nullptr;
      meanwhile();
    }
    if (FileNames.empty()) return {};
    QString name = FileNames.front();
    FileNames.pop_front();
    return name;
  }
  QString NextSaveFile() {
    QString name = NextFile();
    if (!name.isEmpty() && QFileInfo::exists(name)) ReplaceAsked << name;
    return name;
  }
  IDialogs* FBefore = nullptr;
};
