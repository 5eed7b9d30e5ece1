#ifndef KESTRIX_EXPORT_H
#define KESTRIX_EXPORT_H

// Marks the classes and functions that the shared library exports.
#define KESTRIX_API __attribute__((visibility("default")))

#endif
