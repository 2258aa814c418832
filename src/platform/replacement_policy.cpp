/*
 * Picks the way to write from reported facts, first match winning, and keeps no state between its
 * two steps, so the second needs the same facts again.
 */
#include "platform/replacement_policy.h"

#include "core/error_catalogue.h"

namespace celljet::platform {

Decision ReplacementPolicy::Decide(const FoundFile& found) {
  using Kind = FoundFile::Kind;
  if (found.kind == Kind::kDirectory) return {WriteWay::kRefused, err::kPathFileAccess};
  if (found.kind == Kind::kNone) return {WriteWay::kReplace, 0};
  // Tested before the lock: a file with writeRefusal 70 that is also heldByAnother gives kReadOnly
  // with 70, not kRefused.
  if (found.writeRefusal != 0) return {WriteWay::kReadOnly, found.writeRefusal};
  if (found.heldByAnother) return {WriteWay::kRefused, err::kPermissionDenied};
  if (found.kind == Kind::kDevice) return {WriteWay::kThrough, 0};
  if (found.severalNames || found.mountedOver || found.renameRefused) return {WriteWay::kInPlace, 0};
  return {WriteWay::kReplace, 0};
}

Decision ReplacementPolicy::AfterTemporary(const FoundFile& found, Temporary made, int16_t error,
                                           bool settingsKept) {
  const bool existing = found.kind == FoundFile::Kind::kRegular;
  switch (made) {
    case Temporary::kMade:
      // A new name has no old settings to lose, so settingsKept counts only for kRegular.
      return {existing && !settingsKept ? WriteWay::kCopyBack : WriteWay::kReplace, 0};
    case Temporary::kDirectoryRefuses:
      if (existing) return {WriteWay::kInPlace, 0};
      return {WriteWay::kRefused, error};
    case Temporary::kFailed:
      break;
  }
  // A failure reported with 0 still leaves with a nonzero number; 61 passes unchanged.
  return {WriteWay::kRefused, error != 0 ? error : err::kPathFileAccess};
}

}  // namespace celljet::platform
