#include "app/shell/AppErrors.h"


namespace {

struct TAppMessage {
  int code;
  const char* text;
};

// "%s" marks an argument; the support line is added by AppErrorText.
const TAppMessage kAppMessages[] = {
    {kErrBrandFileMissing, "Missing Configuration File.  Application will now close.\nThe file \"Brand.ini\" is neither in %s nor in %s."},
    {kErrCipherTextTooLong, "The text to encipher is %s bytes long; at most 16500 bytes fit in one line"},
    {kErrCipherTextHasZero, "The text to encipher holds a zero byte at position %s; it would not come back"},
    {kErrCipherLettersTooLong, "The enciphered line is %s letters long; at most 33000 letters are allowed"},
    {kErrCipherLettersOddCount, "The enciphered line has an odd number of letters (%s); it is damaged"},
    {kErrCipherBadLetter, "The enciphered line holds a character other than the letters a to p at position %s; it is damaged"},
    {kErrCipherKeySetting, "The text cipher key setting must be 16 characters long, not %s"},
    {kErrDatabaseFileExists, "The database file '%s' already exists; it is not replaced"},
    {kErrDatabaseFileNotMade, "The new database file could not be put in place as '%s'"},
    {kErrDBPathFileUnreadable, "The database location file '%s' cannot be read"},
    {kErrDBPathFileEmpty, "The database location file '%s' names no database file"},
    {kErrDBPathFileTooLong, "The database location file '%s' is damaged: its line is longer than any path it can hold"},
    {kErrSchemaBuildNotNumber, "The database's schema build '%s' is not a number"},
    {kErrDatabaseBeingMade,
     "Another copy of the program is making the database '%s' and has not finished within %s seconds. Start the "
     "program again once it has."},
    {kErrDatabaseMakeLock, "The database '%s' cannot be made: %s"},
    {kErrUpgradeElsewhere,
     "Another workstation has been bringing the database '%s' up to date for more than %s minutes. Start the "
     "program again once it has finished."},
    {kErrUpgradeTurn,
     "The database '%s' must be brought up to date for this version of the program, but this workstation cannot "
     "take its turn to do so (workstations bring a database up to date one at a time): the system does not let it "
     "mark its turn on the database file (%s). The database was not changed."},
    {kErrDatabaseFolderNotWritable,
     "The database '%s' must be brought up to date for this version of the program, but it cannot be changed from "
     "this workstation: the program may not make files in the database's folder\n%s\nTo change the database the "
     "program needs write access to that folder (to create and remove its own files there, beside the database). "
     "Ask whoever looks after this computer or the share to give this workstation's user that access, then start "
     "the program again. The database was not changed."},
    {kErrIniFileWrite, "Unable to write to %s"},
    {kErrIniFileTooLarge, "The settings file %s is larger than 1 MB; it is neither read nor written"},
};

std::string FindPattern(int code) {
  for (const auto& m : kAppMessages) {
    if (m.code == code) return m.text;
  }
  return "Program error " + std::to_string(code);
}

}  // namespace

std::string AppErrorText(int code, const std::string& arg1, const std::string& arg2) {
  std::string text = FindPattern(code);
  const std::string* args[] = {&arg1, &arg2};
  size_t from = 0;
  for (const std::string* arg : args) {
    size_t at = text.find("%s", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, *arg);
    from = at + arg->size();
  }
  return text;
}

void AppRaise(int code, const std::string& arg1, const std::string& arg2) {
  throw EAppError(code, AppErrorText(code, arg1, arg2));
}
