#pragma once
#include <cstddef>

class PDU_Service;
class DICOMCommandObject;
class DICOMDataObject;
class UID;

// What the store servers do with one C-STORE request.

/// Thread routine: destroys the DICOMDataObject it is given (if any) and ends its thread.
void* DiscardDataSet(void* dataSet);

/// Hands the data set to a detached DiscardDataSet thread with the given
/// stack; when no thread can be made the data set is destroyed here and
/// the result is false.
bool StartDiscardThread(DICOMDataObject* dataSet, size_t stackSize = 32768);

/// Reads the data set of the C-STORE request, disposes of it and answers
/// on the context of its SOP class (kept in context); the request is
/// emptied. False when the data set did not arrive.
bool ServeStoreRequest(PDU_Service& service, DICOMCommandObject& request, UID& context, bool reportThreadFailure);
