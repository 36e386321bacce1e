// Every statement class (query, data, table, index and transaction
// statements), registered with the SQL processor's dispatch; a kind without
// a factory is answered 30591 by the processor.
#pragma once

// Installs the factories; idempotent and thread-safe. Called when the SQL
// module starts and by every new query component, so a processor never
// runs before it.
void KRVRegisterClientSQLCommands();
