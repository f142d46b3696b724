// Marks the SEL management library's functions as exported; everything else in
// this library is hidden.
#ifndef IPMI_SEL_EXPORT_H
#define IPMI_SEL_EXPORT_H

#define IPMI_SEL_EXPORT extern "C" __attribute__((visibility("default")))

#endif  // IPMI_SEL_EXPORT_H
