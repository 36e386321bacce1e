// EAppError: the program's own coded error (outside the database engine).
// The code says which check failed; the message is the text the user sees.
// Codes 60000-60999 belong to the shell; texts live in AppErrors.cpp, one
// per code. Callers catch std::exception where they show a message, so a
// failure here reaches the same default error box as any other.
#pragma once

#include <stdexcept>
#include <string>

enum TAppErrorCode : int {
  // "Brand.ini" is not there (the text is the start-up message).
  kErrBrandFileMissing = 60001,
  // Text cipher: what it refuses rather than lose or garble a text.
  kErrCipherTextTooLong = 60101,
  kErrCipherTextHasZero = 60102,
  kErrCipherLettersTooLong = 60103,
  kErrCipherLettersOddCount = 60104,
  kErrCipherBadLetter = 60105,
  kErrCipherKeySetting = 60106,
  // The program's database file.
  kErrDatabaseFileExists = 60201,
  kErrDatabaseFileNotMade = 60202,
  kErrDBPathFileUnreadable = 60203,
  kErrDBPathFileEmpty = 60204,
  kErrDBPathFileTooLong = 60206,
  kErrSchemaBuildNotNumber = 60205,
  kErrDatabaseBeingMade = 60207,
  kErrDatabaseMakeLock = 60208,
  kErrUpgradeElsewhere = 60209,
  kErrUpgradeTurn = 60210,
  kErrDatabaseFolderNotWritable = 60211,
  // Ini files the program writes (print positions).
  kErrIniFileWrite = 60301,
  kErrIniFileTooLarge = 60302,
};

class EAppError : public std::runtime_error {
 public:
  EAppError(int code, const std::string& message) : std::runtime_error(message), FCode(code) {}
  int Code() const { return FCode; }

 private:
  int FCode;
};

// The fixed text of `code` with each "%s" replaced by the next argument.
std::string AppErrorText(int code, const std::string& arg1 = {}, const std::string& arg2 = {});

// Raises EAppError(code, AppErrorText(code, args)).
[[noreturn]] void AppRaise(int code, const std::string& arg1 = {}, const std::string& arg2 = {});
