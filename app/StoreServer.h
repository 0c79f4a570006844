#pragma once

// The store server (-ss).

/// Serves C-STORE requests of one association on ListenPort, on the listening
/// socket kept between calls; 0 after it ended, 1 when listening failed.
int StoreServer();
