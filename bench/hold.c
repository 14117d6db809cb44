/* The floor of any client that must have the whole answer before it prints (as quarnel must: it checks
   the answer's shape first, and prints a body that is not JSON unchanged): fetch a URL into memory
   sized for the largest answer, then exit without printing. Usage: hold URL [header] */
#include <curl/curl.h>
#include <stdlib.h>
#include <string.h>

struct buffer {
  char* bytes;
  size_t size;
};

static size_t keep(char* data, size_t size, size_t count, void* user) {
  struct buffer* b = user;
  const size_t n = size * count;
  if (b->size + n > (9u << 20)) return 0;
  memcpy(b->bytes + b->size, data, n);
  b->size += n;
  return n;
}

int main(int argc, char** argv) {
  struct buffer b = {malloc(9u << 20), 0};
  struct curl_slist* headers = argc > 2 ? curl_slist_append(NULL, argv[2]) : NULL;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, argv[1]);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &b);
  return curl_easy_perform(easy) != CURLE_OK || b.size == 0;
}
