/* Symbol visibility of the extension's exported toolkit. */
#ifndef ZELTCL_EXPORT_H
#define ZELTCL_EXPORT_H

#define ZELTCL_EXPORT __attribute__((visibility("default")))

#endif
