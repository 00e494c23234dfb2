/* The floor: the least a reader of these headers must do. Read the
 * directory once; for each name ending in .gif, .pcx or .puz (any case),
 * open, fstat, read the header, close; sort by name without regard to case;
 * write everything with one buffered stream, to standard output or to the
 * file named. Nothing else. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

struct entry {
  char* name;
  long long size;
  unsigned h, v, c;
};

static int kind_of(const char* name) {
  size_t n = strlen(name);
  if (n < 5 || name[0] == '.') return -1;
  const char* ext = name + n - 4;
  if (strcasecmp(ext, ".gif") == 0) return 0;
  if (strcasecmp(ext, ".pcx") == 0) return 1;
  if (strcasecmp(ext, ".puz") == 0) return 2;
  return -1;
}

static int by_name(const void* a, const void* b) {
  return strcasecmp(((const struct entry*)a)->name, ((const struct entry*)b)->name);
}

int main(int argc, char** argv) {
  if (argc > 1 && !freopen(argv[1], "w", stdout)) return 1;
  size_t used = 0, room = 1024;
  struct entry* list = malloc(room * sizeof *list);
  if (!list) return 1;
  DIR* dir = opendir(".");
  if (!dir) {
    free(list);
    return 1;
  }
  struct dirent* d;
  // cppcheck-suppress readdirCalled ; one thread, and readdir_r is obsolete
  while ((d = readdir(dir)) != NULL) {
    int kind = kind_of(d->d_name);
    if (kind < 0 || (d->d_type != DT_REG && d->d_type != DT_UNKNOWN)) continue;
    int fd = open(d->d_name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    unsigned char b[128] = {0};
    if (fstat(fd, &st) == 0 && read(fd, b, kind == 0 ? 11 : 128) >= 0) {
      if (used == room) {
        struct entry* grown = realloc(list, (room *= 2) * sizeof *list);
        if (!grown) exit(1);
        list = grown;
      }
      struct entry* e = &list[used++];
      e->name = strdup(d->d_name);
      e->size = st.st_size;
      if (kind == 0) {
        e->h = b[6] | b[7] << 8;
        e->v = b[8] | b[9] << 8;
        e->c = 1u << ((b[10] & 7) + 1);
      } else {
        int e2 = (signed char)b[3] * (signed char)b[65];
        e->h = b[12] | b[13] << 8;
        e->v = b[14] | b[15] << 8;
        e->c = e2 <= 0 ? 1 : e2 >= 16 ? 0 : 1u << e2;
      }
    }
    close(fd);
  }
  closedir(dir);
  qsort(list, used, sizeof *list, by_name);
  for (size_t i = 0; i < used; ++i)
    printf("         %s\t\t%ux%ux%u\t\t%lld \n", list[i].name, list[i].h, list[i].v, list[i].c,
           list[i].size);
  return 0;
}
