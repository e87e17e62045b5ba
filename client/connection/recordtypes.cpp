/*
 * Registers the four record types with Qt's meta-type system under their names.
 */
#include "recordtypes.h"

#include "account.h"
#include "connectionstate.h"
#include "server.h"
#include "servers.h"

void registerRecordTypes()
{
    qRegisterMetaType<Account>("Account");
    qRegisterMetaType<Server>("Server");
    qRegisterMetaType<Servers>("Servers");
    qRegisterMetaType<ConnectionState::Id>("ConnectionState::Id");
}
