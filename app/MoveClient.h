#pragma once

// The retrieve client (-m): one Study Root C-MOVE to the local AE title.

/// Study Root C-MOVE to LocalAETitle, words as for QueryClient; 1 when the move completed.
int MoveClient(const char* host, const char* port, int count, char** words);
