#pragma once
// The editor's build facts from the optional "manifest.json" in the bundle's UI
// folder, as the identity block reports them. The editor reads them once per
// process; this header only holds the record, so diagnostics can write it
// without reading any file.

namespace velto {

struct UiBundleFacts {
    char buildTime[64] = {}; // NUL-terminated, empty when unknown
    char sourceRevision[64] = {};
    char sha256[80] = {};
};

} // namespace velto
