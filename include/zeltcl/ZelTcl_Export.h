/* Symbol visibility of the extension's exported toolkit. */
#ifndef ZELTCL_EXPORT_H
#define ZELTCL_EXPORT_H

#define ZELTCL_EXPORT __attribute__((visibility("default")))
/* Members of exported classes that only the extension itself calls. */
#define ZELTCL_INTERNAL __attribute__((visibility("hidden")))

#endif
