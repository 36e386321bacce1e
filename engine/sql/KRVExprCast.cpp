// CAST, CASE / COALESCE and MIMETOBIN.
#include <algorithm>

#include "engine/disk/crypto/KRVDecUtil.h"
#include "engine/foundation/KRVTypeAlgebra.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/sql/KRVExprNodes.h"
#include "engine/sql/KRVSQLMessages.h"

// Evaluates SQL type conversion, conditional choice and base64 decoding as expression tree nodes.
// Each node pulls values from its children on demand and returns its own Value. Children are owned
// by the tree, while members such as LengthNode, WhenList and ElseNode are plain pointers to those
// same children, so replacing a child means updating them too. A CASE node's GetDataSize also
// rewrites the tree: it wraps branches whose type differs from the common one in cast nodes, and
// GetValue itself converts nothing, so later evaluations pass through those casts.
TKRVExprNodeCast::TKRVExprNodeCast(TKRVExprNodePtr argument, TKRVExprNodePtr lengthNode,
                                   TKRVAdvancedFieldType targetType)
    : TKRVExprNode(opCast, std::move(argument), true, false), TargetType(targetType) {
  if (lengthNode) {
    LengthNode = lengthNode.get();
    AddChild(std::move(lengthNode));
  }
}

TKRVVariant& TKRVExprNodeCast::GetValue() {
  Value.Assign(Child(0)->GetValue(), true);
  Value.ConvertTo(AdvancedTypeToBaseType(TargetType));
  if (!IsStringAdvancedType(TargetType) || Value.IsNull()) return Value;
  // Without a length, text is cut at 4096 characters. A negative length counts as 0 and gives
  // empty text; CAST('abcdef' AS a text type of 3) gives 'abc'.
  int32_t limit = LengthNode ? LengthNode->GetValue().GetAsInteger() : 4096;
  if (limit < 0) limit = 0;
  if (Value.GetStringLength() <= limit) return Value;
  if (IsWideAdvancedType(TargetType))
    Value.SetAsWideString(Value.GetAsWideString().substr(0, static_cast<size_t>(limit)));
  else
    Value.SetAsString(Value.GetAsString().substr(0, static_cast<size_t>(limit)));
  return Value;
}

int32_t TKRVExprNodeCast::GetDataSize() {
  // An explicit length wins over everything below, and it is evaluated here, before any row value
  // is asked for.
  if (LengthNode) return LengthNode->GetValue().GetAsInteger();
  if (!IsStringAdvancedType(TargetType)) return 0;
  TKRVAdvancedFieldType argType = Child(0)->GetDataType() & 0x7F;
  // Numeric sizes are the longest text the type can give, sign included: -2147483648 needs 11
  // characters, -32768 needs 6. Text and binary arguments keep their own size.
  switch (argType) {
    case aftChar: case aftString: case aftWideChar: case aftWideString:
    case aftBytes: case aftVarBytes: case aftBlob: case aftGraphic:
      return Child(0)->GetDataSize();
    case aftShortInt: case aftAutoIncShortInt: return 4;
    case aftSmallInt: case aftAutoIncSmallInt: return 6;
    case aftInteger: case aftAutoInc: case aftAutoIncInteger: return 11;
    case aftLargeInt: case aftAutoIncLargeInt: return 20;
    case aftByte: case aftAutoIncByte: return 3;
    case aftWord: case aftAutoIncWord: return 5;
    case aftCardinal: case aftAutoIncCardinal: return 10;
    case aftSingle: case aftFloat: case aftExtended: return 26;
    case aftLogical: return 5;
    case aftCurrency: return 21;
    case aftDate: case aftTime: case aftDateTime: case aftTimeStamp: return 26;
    case aftMemo: case aftFormattedMemo: case aftWideMemo: return 4096;
    case aftGuid: return 38;
    default: KRVRaise(gSQLMessages, 30466, {AdvancedTypeName(argType)});
  }
}

// ---- CASE and COALESCE ----

TKRVExprNodeCase::TKRVExprNodeCase(TKRVExprNodePtr input) : TKRVExprNode(true, false) {
  // The pointer is taken before the move, which leaves input empty.
  InputNode = input.get();
  AddChild(std::move(input));
}

TKRVExprNodeCase::TKRVExprNodeCase(std::vector<TKRVExprNodePtr> arguments) : TKRVExprNode(true, false) {
  IsCoalesce = 1;
  for (auto& argument : arguments) {
    Arguments.push_back(argument.get());
    AddChild(std::move(argument));
  }
}

void TKRVExprNodeCase::AddWhen(TKRVExprNodePtr node) {
  WhenList.push_back(node.get());
  AddChild(std::move(node));
}

void TKRVExprNodeCase::AddThen(TKRVExprNodePtr node) {
  ThenList.push_back(node.get());
  AddChild(std::move(node));
}

void TKRVExprNodeCase::SetElse(TKRVExprNodePtr node) {
  ElseNode = node.get();
  AddChild(std::move(node));
}

TKRVVariant& TKRVExprNodeCase::GetValue() {
  Value.SetNull();
  if (IsCoalesce) {
    for (TKRVExprNode* argument : Arguments) {
      TKRVVariant& v = argument->GetValue();
      // The last argument is taken even when it is NULL, so the loop always ends with an
      // assignment unless there are no arguments.
      if (!v.IsNull() || argument == Arguments.back()) {
        Value.Assign(v, false);
        break;
      }
    }
    return Value;
  }
  TKRVVariant* input = InputNode ? &InputNode->GetValue() : nullptr;
  // A WHEN without its THEN is ignored.
  size_t n = std::min(WhenList.size(), ThenList.size());
  for (size_t i = 0; i < n; ++i) {
    TKRVVariant& when = WhenList[i]->GetValue();
    // With an input, each WHEN is compared with it; without one, WHEN is a condition, and a NULL
    // condition counts as not met. Later branches are not evaluated once one is chosen.
    bool chosen = input ? input->Compare(when, false, true, false) == 0 : !when.IsNull() && when.GetAsBoolean();
    if (chosen) {
      Value.Assign(ThenList[i]->GetValue(), false);
      return Value;
    }
  }
  if (ElseNode) Value.Assign(ElseNode->GetValue(), false);
  return Value;
}

std::vector<TKRVExprNode*> TKRVExprNodeCase::Branches() const {
  if (IsCoalesce) return Arguments;
  std::vector<TKRVExprNode*> branches = ThenList;
  if (ElseNode) branches.push_back(ElseNode);
  return branches;
}

TKRVAdvancedFieldType TKRVExprNodeCase::GetDataType() {
  std::vector<TKRVExprNode*> branches = Branches();
  if (branches.empty()) return aftUnknown;
  TKRVAdvancedFieldType type = branches[0]->GetDataType();
  // The common type is folded from left to right over the results; WHEN values play no part.
  for (size_t i = 1; i < branches.size(); ++i) type = ResultAdvancedTypeOf(type, branches[i]->GetDataType(), false);
  return type;
}

TKRVExprNode* TKRVExprNodeCase::CastBranch(TKRVExprNode* node, TKRVAdvancedFieldType type) {
  int32_t index = IndexOfChild(node);
  // The child must be taken out first, because the cast has to own it before the cast can fill the
  // same slot.
  TKRVExprNodePtr own = ReplaceChild(index, nullptr);
  auto cast = std::make_unique<TKRVExprNodeCast>(std::move(own), nullptr, type);
  TKRVExprNode* result = cast.get();
  ReplaceChild(index, std::move(cast));
  // These lists still point at the wrapped node, so they are redirected to the cast; otherwise
  // evaluation would bypass it.
  for (auto* list : {&ThenList, &Arguments})
    std::replace(list->begin(), list->end(), node, result);
  if (ElseNode == node) ElseNode = result;
  return result;
}

int32_t TKRVExprNodeCase::GetDataSize() {
  TKRVAdvancedFieldType type = GetDataType();
  int32_t size = 0;
  // Branches() returns a copy, so CastBranch may change the member lists during the loop.
  for (TKRVExprNode* branch : Branches()) {
    if (type != aftUnknown && branch->GetDataType() != type && !dynamic_cast<TKRVExprNodeCast*>(branch))
      branch = CastBranch(branch, type);
    size = std::max(size, branch->GetDataSize());
  }
  return size;
}

// ---- MIMETOBIN ----

TKRVVariant& TKRVExprNodeBlob::GetValue() {
  std::string text = Child(0)->GetValue().GetAsString();
  std::string bytes = StringFormat_MIME64Class()->TextToBinary(text.data(), static_cast<int32_t>(text.size()));
  Value.Clear(bftString);
  if (!bytes.empty()) {
    // The closing zero is counted in the stored size: 'QUJD' decodes to 3 bytes and is stored as
    // 4.
    bytes.push_back('\0');
    Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftString, true);
  }
  return Value;
}
