// The statement classes that run through the client's components (table,
// index and transaction statements), registered with the SQL processor's
// dispatch. The data statements and the query statement join the same way
// when they exist; until then the processor answers 30591 for them.
#pragma once

// Installs the factories; idempotent and thread-safe. Called by every new
// query component, so a processor never runs before it.
void KRVRegisterClientSQLCommands();
