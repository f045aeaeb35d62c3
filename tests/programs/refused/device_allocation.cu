// Allocation in device code: there is no device heap, so operator new and
// delete in a kernel do not compile.
__global__ void grow(int** cells) {
  int* cell = new int(7);
  cells[threadIdx.x] = cell;
}

int main() { return 0; }
