#pragma once

class PDU_Service;
class AAssociateRQ;
class AAssociateAC;

/// Prints the request the service holds, with every transfer syntax.
void DumpAssociateRQ(PDU_Service& service);
/// Prints the request the service holds, without the transfer syntaxes.
void DumpAssociateRQBrief(PDU_Service& service);
/// Prints the acceptance the service holds, every item whatever its result.
void DumpAssociateAC(PDU_Service& service);

/// The same dumps on the records themselves.
void DumpAssociateRQ(AAssociateRQ& request);
void DumpAssociateRQBrief(AAssociateRQ& request);
void DumpAssociateAC(AAssociateAC& acceptance);
