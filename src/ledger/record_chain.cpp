/*
 * Turns chain faults and server differences into the fixed snake_case names the command line
 * writes, each by a switch over its enum.
 */
#include "ledger/record_chain.h"

namespace vx3::ledger {

std::string_view ChainFaultName(ChainFault fault) {
  switch (fault) {
    case ChainFault::ContentChanged: return "content_changed";
    case ChainFault::RowMissing: return "row_missing";
    case ChainFault::OrderChanged: return "order_changed";
    case ChainFault::NotInChain: return "not_in_chain";
    case ChainFault::DiffersFromServer: return "differs_from_server";
  }
  // A value outside the enumerators falls through the switch and is named like ContentChanged.
  return "content_changed";
}

std::string_view ServerDifferenceName(ServerDifference difference) {
  switch (difference) {
    case ServerDifference::OtherHash: return "other_hash";
    case ServerDifference::NotOnServer: return "not_on_server";
    case ServerDifference::NotInRecord: return "not_in_record";
    case ServerDifference::ChangedOnServer: return "changed_on_server";
    case ServerDifference::None: break;
  }
  // None, like any value outside the enumerators, gets an empty name.
  return {};
}

}  // namespace vx3::ledger
