// A preloaded library for the whole-app tests: it takes the place of GTK's
// gtk_window_set_title, notes each title in the file TARN_PRELOAD_MARK names,
// and sets it with GTK's own function. The note shows that a program's calls
// reached the preloaded library first.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct _GtkWindow GtkWindow;
typedef void (*SetTitle)(GtkWindow*, const char*);

void gtk_window_set_title(GtkWindow* window, const char* title) {
  const char* mark = getenv("TARN_PRELOAD_MARK");
  FILE* notes = mark != NULL ? fopen(mark, "a") : NULL;
  if (notes != NULL) {
    fprintf(notes, "%s\n", title);
    fclose(notes);
  }
  // GTK is loaded by then, perhaps only in the caller's own scope.
  void* gtk = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD);
  SetTitle set = NULL;
  if (gtk != NULL) {
    // POSIX's form for a function from dlsym, which ISO C does not convert.
    *(void**)&set = dlsym(gtk, "gtk_window_set_title");
  }
  if (set != NULL) set(window, title);
}
