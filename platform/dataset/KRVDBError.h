// The dataset framework's errors and their texts.
//
// EDatabaseError is the family every dataset error belongs to: a dataset's
// Edit, Post and Delete hand errors of this family (and only these) to the
// OnEditError, OnPostError and OnDeleteError events. EAbort is the silent
// error: it unwinds the caller's operation, and the application's exception
// handler shows nothing for it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

class TKRVComponent;

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

// A bookmark that names no stored record: another user deleted it since
// the dataset read it.
class ERecordNotFound : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// A value a field cannot hold: text that reads as no value of the field's
// kind, a number outside its range, a kind of value it does not take.
class EFieldValueError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

// Raises EDatabaseError with `message`; with a named component the text is
// "<component name>: <message>", so the user sees which dataset refused.
[[noreturn]] void KRVDatabaseError(std::string_view message, const TKRVComponent* component = nullptr);
// Raises ERecordNotFound with krvdb::kBookmarkNotFound, named as above.
[[noreturn]] void KRVRecordNotFoundError(const TKRVComponent* component = nullptr);
// Same, with each "%s" of `pattern` replaced by the next argument in order.
[[noreturn]] void KRVDatabaseErrorFmt(std::string_view pattern, std::initializer_list<std::string_view> args,
                                      const TKRVComponent* component = nullptr);
// Raises EFieldValueError, formatted and named as KRVDatabaseErrorFmt.
[[noreturn]] void KRVFieldValueErrorFmt(std::string_view pattern, std::initializer_list<std::string_view> args,
                                        const TKRVComponent* component = nullptr);
// How a message quotes a value it could not take: its first
// kValueExcerptLength characters, and "..." when there are more, so a long
// text does not make the message as long.
inline constexpr size_t kValueExcerptLength = 40;
std::string KRVValueExcerpt(std::string_view text);
// `pattern` with each "%s" replaced by the next argument ("%%" is a percent sign).
std::string KRVDbFormat(std::string_view pattern, std::initializer_list<std::string_view> args);
// Raises EAbort.
[[noreturn]] void KRVAbort();

// The framework's message texts, written once.
namespace krvdb {
inline constexpr const char* kCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* kDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* kDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* kNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* kDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* kDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* kFieldNotFound = "Field '%s' not found";
inline constexpr const char* kFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* kFieldRequired = "Field '%s' must have a value";
inline constexpr const char* kDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* kFieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* kFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* kInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char* kInvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char* kInvalidDateValue = "'%s' is not a valid date and time for field '%s'";
inline constexpr const char* kInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* kFieldTypeMismatch = "Type mismatch for field '%s'";
inline constexpr const char* kValueTooLong = "Value is too long for field '%s'";
inline constexpr const char* kFieldDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* kIndexNotFound = "Index '%s' not found";
inline constexpr const char* kNoIndexForFields = "No index for fields '%s'";
inline constexpr const char* kParamNotFound = "Parameter '%s' not found";
inline constexpr const char* kRecordNotFound = "Record not found";
inline constexpr const char* kBookmarkNotFound = "Record not found or bookmark is invalid";
inline constexpr const char* kLookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr const char* kNotSupported = "Operation not supported";
inline constexpr const char* kFilterNotSupported = "Filter text is not supported by this dataset";
inline constexpr const char* kKeyValueCount = "Number of key values does not match the number of key fields";
inline constexpr const char* kDataSourceFixed = "Operation not allowed in a data source of its own dataset";
}  // namespace krvdb
