// Placeholder until the console replay lands.
int main() { return 0; }
