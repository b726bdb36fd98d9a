/* The program the benchmark executes: it does nothing. */
int main(void) {
    return 0;
}
