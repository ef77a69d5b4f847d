#pragma once
// The interface of the discovery library (libzoprt-discover.so), which zoprt loads with
// dlopen only when it discovers printers, so that no other command pays for Avahi.
//
// zoprtDiscover(request, onEvent, context) runs one discovery and returns its result as
// JSON text, which the caller frees with zoprtDiscoverFree. `request` is a JSON object:
//   timeoutMs (10000), dnsSd (true), snmp (true), networks (["10.0.0.0/24"]; none:
//   broadcast on each local network), snmpPort (161), packetsPerSecond (500),
//   concurrency (64), retries (2), attemptTimeoutMs (1000), communities (["public"]),
//   version ("2c", "1" or "3"), allowWideSweep (false), and with version 3 v3Credentials
//   ([{"user", "auth", "priv", "authPassphrase", "privPassphrase", "from"}], 1 to 8, tried
//   in order; "from" is passed back with what they found). The library wipes the pass
//   phrases of its copy of the request; the caller wipes its own.
// The result is {"printers": [...], "notPrinters": [...], "refused": [...], "notes": [...],
// "elapsedMs": N, "stopped": bool}, or {"error": MESSAGE, "usage": true} for a request that
// is wrong. No pass phrase is ever in a result, an event or a message.
// `onEvent` (may be null) receives each event as JSON text ({"event": "found"|"progress"|
// "refused"|"note", ...}) one call at a time, from any thread; returning 0 stops the
// discovery.
//
// Threading: any number of discoveries may run at once, each blocking its caller.

extern "C" {

typedef int (*ZoprtDiscoverEvent)(const char* eventJson, void* context);

char* zoprtDiscover(const char* requestJson, ZoprtDiscoverEvent onEvent, void* context);
void zoprtDiscoverFree(char* result);
}

// The library's file name in the converters' folder, and its entry points' names.
inline constexpr const char* kDiscoverLibraryName = "libzoprt-discover.so";
inline constexpr const char* kDiscoverEntryPoint = "zoprtDiscover";
inline constexpr const char* kDiscoverFreePoint = "zoprtDiscoverFree";
