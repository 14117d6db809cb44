// The command handlers that the routing table of app.cpp names.
#pragma once

#include "app.h"

namespace quarnel {

void contextAdd(App& app, const Args& args);
void contextList(App& app, const Args& args);
void contextUse(App& app, const Args& args);
void contextRm(App& app, const Args& args);

void siteList(App& app, const Args& args);
void siteGet(App& app, const Args& args);
void siteAdd(App& app, const Args& args);
void siteSet(App& app, const Args& args);
void siteRm(App& app, const Args& args);

void pinList(App& app, const Args& args);
void pinCreate(App& app, const Args& args);
void pinRevoke(App& app, const Args& args);

void linkList(App& app, const Args& args);
void linkCreate(App& app, const Args& args);
void linkRm(App& app, const Args& args);

void ticketList(App& app, const Args& args);
void ticketShow(App& app, const Args& args);
void ticketPatch(App& app, const Args& args);

void audit(App& app, const Args& args);
void requests(App& app, const Args& args);
void stats(App& app, const Args& args);
void doctor(App& app, const Args& args);

}  // namespace quarnel
