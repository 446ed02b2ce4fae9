// Placeholder until the test server lands.
int main() { return 2; }
