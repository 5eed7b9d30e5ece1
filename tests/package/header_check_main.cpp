// Each public header is compiled alone, twice, in a file of its own; reaching main means
// all of them did.
int main() { return 0; }
