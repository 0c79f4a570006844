#pragma once

// The store server (-ss).

/// Serves C-STORE requests of one association on ListenPort; 0 after it ended, 1 when listening failed.
int StoreServer();
