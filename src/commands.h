// Every command's declaration, each made in the unit that implements the command, and the command
// table that lists them: the one list a new command joins.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "command.h"
#include "routes.h"

namespace quarnel {

extern const Command contextAddCommand;
extern const Command contextListCommand;
extern const Command contextUseCommand;
extern const Command contextRmCommand;

extern const Command siteListCommand;
extern const Command siteGetCommand;
extern const Command siteAddCommand;
extern const Command siteSetCommand;
extern const Command siteRmCommand;
extern const Command siteExportCommand;
extern const Command siteDiffCommand;
extern const Command siteApplyCommand;

extern const Command pinListCommand;
extern const Command pinCreateCommand;
extern const Command pinRevokeCommand;

extern const Command linkListCommand;
extern const Command linkCreateCommand;
extern const Command linkRmCommand;

extern const Command ticketListCommand;
extern const Command ticketShowCommand;
extern const Command ticketPatchCommand;

extern const Command auditCommand;
extern const Command requestsCommand;
extern const Command statsCommand;
extern const Command doctorCommand;

extern const Command versionCommand;
extern const Command helpCommand;
extern const Command completionCommand;
extern const Command completeWordsCommand;

/// Every command, hidden ones included, in the order that routing, the words messages and
/// completion list them. A new command is declared above and listed here, on its group's line (kept
/// by hand, so that a new command changes one line), and nowhere else.
// clang-format off
inline constexpr const Command* declaredCommands[] = {
    &contextAddCommand, &contextListCommand, &contextUseCommand, &contextRmCommand,
    &siteListCommand, &siteGetCommand, &siteAddCommand, &siteSetCommand, &siteRmCommand, &siteExportCommand, &siteDiffCommand, &siteApplyCommand,
    &pinListCommand, &pinCreateCommand, &pinRevokeCommand,
    &linkListCommand, &linkCreateCommand, &linkRmCommand,
    &ticketListCommand, &ticketShowCommand, &ticketPatchCommand,
    &auditCommand, &requestsCommand, &statsCommand, &doctorCommand,
    &versionCommand, &helpCommand, &completionCommand, &completeWordsCommand,
};
// clang-format on

inline std::span<const Command* const> commandTable() { return declaredCommands; }

/// Every command line the whole table accepts, aliases included and hidden commands left out.
inline std::vector<Route> routeList() { return routeList(commandTable()); }

}  // namespace quarnel
