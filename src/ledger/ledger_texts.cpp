/*
 * Turns the production record's events into operator messages in the language in force. Each
 * function picks one text id and hands its values to Language::Format in the order that text's
 * placeholders expect. Only StartChoiceText and ChainVerdictText choose between texts: the first
 * by why a job's first value was chosen, the second by the fault of the first differing row.
 */
#include "ledger/ledger_texts.h"

#include "platform/utf8_path.h"
#include "ui_text/language.h"
#include "ui_text/ui_texts.h"

namespace vx3::ledger {

std::string CannotRecordText(const text::Language& language, std::string_view reason, std::string_view actionName) {
  return language.Format(text::IDS_Ledger_CannotRecord, {reason, actionName});
}

std::string StartChoiceText(const text::Language& language, const StartChoice& choice) {
  // IniValue, like any reason not listed, falls through to the empty string: the INI's value
  // stands and there is nothing to tell.
  switch (choice.reason) {
    case StartReason::WriterAhead:
      return language.Format(text::IDS_Ledger_RaisedByWriter, {choice.from.digits, choice.to.digits});
    case StartReason::LedgerAhead:
      // A missing highest issued value is passed as an empty string, so the text still gets its
      // third value.
      return language.Format(text::IDS_Ledger_RaisedByRecord,
                             {choice.from.digits, choice.to.digits,
                              choice.highestIssued ? choice.highestIssued->digits : std::string()});
    case StartReason::UsedUp:
      // As above, an absent highest issued value becomes an empty string rather than a missing
      // argument.
      return language.Format(text::IDS_Ledger_ValuesUsedUp,
                             {choice.highestIssued ? choice.highestIssued->digits : std::string()});
    case StartReason::IniValue:
      break;
  }
  return {};
}

std::string SkippedText(const text::Language& language, const SerialValue& skipped, const SerialValue& given) {
  return language.Format(text::IDS_Ledger_SkippedValue, {skipped.digits, given.digits});
}

std::string KeptAsideText(const text::Language& language, const std::filesystem::path& keptAs) {
  // The path goes through PathToUtf8 so the text receives it as UTF-8 like its other values.
  return language.Format(text::IDS_Ledger_KeptAside, {platform::PathToUtf8(keptAs)});
}

std::string MadeUnknownText(const text::Language& language, std::string_view digits) {
  return language.Format(text::IDS_Ledger_MadeUnknown, {digits});
}

std::string CopyNoteText(const text::Language& language, std::string_view copiedFrom) {
  return language.Format(text::IDS_Ledger_CopyNote, {copiedFrom});
}

std::string CopyRefusalText(const text::Language& language, std::string_view copiedFrom) {
  return language.Format(text::IDS_Ledger_CopyRefusal, {copiedFrom});
}

std::string AdoptQuestionText(const text::Language& language, std::string_view copiedFrom) {
  return language.Format(text::IDS_Ledger_AdoptQuestion, {copiedFrom});
}

std::string ChainVerdictText(const text::Language& language, const ChainReport& report) {
  // No first fault means the whole chain checked out; the verdict then only counts the rows.
  if (!report.first) return language.Format(text::IDS_Ledger_ChainIntact, {report.rows});
  // ContentChanged is the starting choice, so a fault value outside the cases below keeps this
  // text.
  text::UiText what = text::IDS_Ledger_ChainContentChanged;
  switch (report.first->fault) {
    case ChainFault::ContentChanged: break;
    case ChainFault::RowMissing: what = text::IDS_Ledger_ChainRowMissing; break;
    case ChainFault::OrderChanged: what = text::IDS_Ledger_ChainOrderChanged; break;
    case ChainFault::NotInChain: what = text::IDS_Ledger_ChainNotInChain; break;
    case ChainFault::DiffersFromServer: what = text::IDS_Ledger_ChainDiffersFromServer; break;
  }
  // The fault's words are looked up first with Text and nested as the third value, between the row
  // and the number of differences.
  return language.Format(text::IDS_Ledger_ChainDiffers,
                         {report.first->table, report.first->rowId, language.Text(what), report.differences});
}

std::string ChainStartText(const text::Language& language, std::int64_t unchained) {
  return language.Format(text::IDS_Ledger_ChainStartsAfter, {unchained});
}

std::string ChainServerText(const text::Language& language, const ServerComparison& comparison) {
  return language.Format(text::IDS_Ledger_ChainServerCompared, {comparison.station, comparison.compared, comparison.queued});
}

}  // namespace vx3::ledger
