// The command handlers that the routing table of app.cpp names.
#pragma once

#include "app.h"

namespace quarnel {

void contextAdd(App& app, const Args& args);
void contextList(App& app, const Args& args);
void contextUse(App& app, const Args& args);
void contextRm(App& app, const Args& args);

}  // namespace quarnel
