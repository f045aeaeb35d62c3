// The math functions in device code against the host's: each row names a
// function, its arguments and the bound in units in the last place that
// CUDA publishes for it; the host's libm (or, for CUDA's own functions, a
// long double form or a known value) is the reference. Products that a sum
// takes are fused into one rounding, as CUDA contracts them by default.
#include <cuda_runtime.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

enum Function {
  Sinf, Cosf, Tanf, Expf, Exp2f, Exp10f, Expm1f, Logf, Log2f, Log10f, Log1pf, Powf, Sqrtf, Cbrtf, Erff, Erfcf, Lgammaf,
  Tgammaf, Atan2f, Asinf, Acoshf, Tanhf, Hypotf, Fmodf, Fmaf, Floorf, Roundf, Fminf, Fmaxf, Fabsf, Ldexpf, Frexpf,
  Modff, Remquof, J0f, Y1f, Sincosf, Rsqrtf, Sinpif, Cospif, Erfinvf, Erfcinvf, Erfcxf, Normcdff, Normcdfinvf,
  CylBesselI0f, Norm3df, Rhypotf, FastExpf, FastSinf, FastLogf, FastPowf, Fdividef, Saturatef, SinFloatOverload,
  StdSqrtFloat, Sin, Cos, Exp, Log, Pow, Sqrt, Erf, Erfc, Lgamma, Tgamma, Atan2, Fma, Rsqrt, Erfinv, Erfcinv, Erfcx,
  Normcdf, Normcdfinv, Sincos, Jn, Yn, Norm, Cbrt, Asinh, Remainder, Nextafter, Ilogb, AbsFloat, StdAbsFloat, AbsDouble,
  StdAbsDouble, Fabs, StdFabs, MulAddf, MulAddStatementsf, MulSubf, SubMulf, MulAddOperatorsf, MulAdd
};

struct Row {
  const char* name;
  Function function;
  bool single;  // a float function (the bound counts float units)
  double x, y, z;
  double reference;
  int ulps;
};

constexpr long double pi = 3.141592653589793238462643383279502884L;

// clang-format off
const Row rows[] = {
  {"sinf", Sinf, true, 1.25, 0, 0, sinf(1.25f), 2},
  {"sinf large", Sinf, true, 10000.5, 0, 0, sinf(10000.5f), 2},
  {"cosf", Cosf, true, -2.5, 0, 0, cosf(-2.5f), 2},
  {"tanf", Tanf, true, 0.7, 0, 0, tanf(0.7f), 4},
  {"expf", Expf, true, 3.3, 0, 0, expf(3.3f), 2},
  {"exp2f", Exp2f, true, -4.75, 0, 0, exp2f(-4.75f), 2},
  {"exp10f", Exp10f, true, 1.5, 0, 0, (float)powl(10.0L, 1.5L), 2},
  {"expm1f", Expm1f, true, 1e-3, 0, 0, expm1f(1e-3f), 1},
  {"logf", Logf, true, 7.5, 0, 0, logf(7.5f), 1},
  {"log2f", Log2f, true, 1000, 0, 0, log2f(1000.0f), 1},
  {"log10f", Log10f, true, 0.02, 0, 0, log10f(0.02f), 2},
  {"log1pf", Log1pf, true, 1e-4, 0, 0, log1pf(1e-4f), 1},
  {"powf", Powf, true, 2.5, 3.25, 0, powf(2.5f, 3.25f), 4},
  {"sqrtf", Sqrtf, true, 2, 0, 0, sqrtf(2.0f), 0},
  {"cbrtf", Cbrtf, true, -27.5, 0, 0, cbrtf(-27.5f), 1},
  {"erff", Erff, true, 0.6, 0, 0, erff(0.6f), 2},
  {"erfcf", Erfcf, true, 2.2, 0, 0, erfcf(2.2f), 4},
  {"lgammaf", Lgammaf, true, 4.5, 0, 0, lgammaf(4.5f), 6},
  {"tgammaf", Tgammaf, true, 5.5, 0, 0, tgammaf(5.5f), 5},
  {"atan2f", Atan2f, true, -1, -3, 0, atan2f(-1.0f, -3.0f), 3},
  {"asinf", Asinf, true, 0.3, 0, 0, asinf(0.3f), 2},
  {"acoshf", Acoshf, true, 3, 0, 0, acoshf(3.0f), 4},
  {"tanhf", Tanhf, true, 0.4, 0, 0, tanhf(0.4f), 2},
  {"hypotf", Hypotf, true, 3e20, 4e20, 0, hypotf(3e20f, 4e20f), 3},
  {"fmodf", Fmodf, true, 10.5, 3, 0, fmodf(10.5f, 3.0f), 0},
  {"fmaf", Fmaf, true, 1.0000001, 3, -3, fmaf(1.0000001f, 3.0f, -3.0f), 0},
  {"floorf", Floorf, true, -2.5, 0, 0, -3.0, 0},
  {"roundf", Roundf, true, 2.5, 0, 0, 3.0, 0},
  {"fminf", Fminf, true, NAN, 2, 0, 2.0, 0},
  {"fmaxf", Fmaxf, true, -1, 2, 0, 2.0, 0},
  {"fabsf", Fabsf, true, -4.25, 0, 0, 4.25, 0},
  {"ldexpf", Ldexpf, true, 1.5, 10, 0, 1536.0, 0},
  {"frexpf mantissa and exponent", Frexpf, true, 48, 0, 0, 0.75 + 6 * 1000, 0},
  {"modff whole and fraction", Modff, true, -3.75, 0, 0, -0.75 + -3 * 1000, 0},
  {"remquof remainder and quotient bits", Remquof, true, 10, 3, 0, 1.0 + 3 * 1000, 0},
  {"j0f", J0f, true, 2.5, 0, 0, j0f(2.5f), 9},
  {"y1f", Y1f, true, 3.5, 0, 0, y1f(3.5f), 9},
  {"sincosf cosine", Sincosf, true, 0.9, 0, 0, cosf(0.9f), 2},
  {"rsqrtf", Rsqrtf, true, 5, 0, 0, (float)(1.0L / sqrtl(5.0L)), 2},
  {"sinpif", Sinpif, true, 0.25, 0, 0, (float)sinl(pi * 0.25L), 2},
  {"sinpif whole", Sinpif, true, 3, 0, 0, 0.0, 0},
  {"cospif", Cospif, true, 1.0 / 3.0, 0, 0, (float)cosl(pi * (long double)(float)(1.0 / 3.0)), 2},
  {"erfinvf", Erfinvf, true, 0.5, 0, 0, 0.4769362762044699, 2},
  {"erfcinvf", Erfcinvf, true, 0.1, 0, 0, 1.1630871536766743, 4},
  {"erfcxf", Erfcxf, true, 2, 0, 0, (float)(expl(4.0L) * erfcl(2.0L)), 4},
  {"normcdff", Normcdff, true, 1, 0, 0, 0.8413447460685429, 5},
  {"normcdfinvf", Normcdfinvf, true, 0.975, 0, 0, 1.959963984540054, 5},
  {"cyl_bessel_i0f", CylBesselI0f, true, 1, 0, 0, 1.2660658777520084, 6},
  {"norm3df", Norm3df, true, 2, 3, 6, 7.0, 3},
  {"rhypotf", Rhypotf, true, 3, 4, 0, 0.2, 2},
  {"__expf", FastExpf, true, 1.5, 0, 0, expf(1.5f), 4},
  {"__sinf", FastSinf, true, 0.5, 0, 0, sinf(0.5f), 64},
  {"__logf", FastLogf, true, 3, 0, 0, logf(3.0f), 64},
  {"__powf", FastPowf, true, 2, 10, 0, 1024.0, 64},
  {"__fdividef", Fdividef, true, 10, 4, 0, 2.5, 2},
  {"__saturatef", Saturatef, true, 1.5, 0, 0, 1.0, 0},
  {"sin(float) overload", SinFloatOverload, true, 1.25, 0, 0, sinf(1.25f), 2},
  {"std::sqrt(float)", StdSqrtFloat, true, 3, 0, 0, sqrtf(3.0f), 0},
  {"sin", Sin, false, 1.25, 0, 0, sin(1.25), 2},
  {"cos", Cos, false, 100.75, 0, 0, cos(100.75), 2},
  {"exp", Exp, false, -7.25, 0, 0, exp(-7.25), 1},
  {"log", Log, false, 123.456, 0, 0, log(123.456), 1},
  {"pow", Pow, false, 1.5, 20.5, 0, pow(1.5, 20.5), 2},
  {"sqrt", Sqrt, false, 3, 0, 0, sqrt(3.0), 0},
  {"erf", Erf, false, 0.35, 0, 0, erf(0.35), 2},
  {"erfc", Erfc, false, 3.5, 0, 0, erfc(3.5), 5},
  {"lgamma", Lgamma, false, 10.25, 0, 0, lgamma(10.25), 4},
  {"tgamma", Tgamma, false, 7.5, 0, 0, tgamma(7.5), 10},
  {"atan2", Atan2, false, 2, -0.5, 0, atan2(2.0, -0.5), 2},
  {"fma", Fma, false, 0.1, 10, -1, fma(0.1, 10.0, -1.0), 0},
  {"rsqrt", Rsqrt, false, 7, 0, 0, (double)(1.0L / sqrtl(7.0L)), 1},
  {"erfinv", Erfinv, false, -0.9, 0, 0, -1.1630871536766743, 5},
  {"erfcinv", Erfcinv, false, 1e-10, 0, 0, 4.572824967389486, 6},
  {"erfcx", Erfcx, false, 3, 0, 0, (double)(expl(9.0L) * erfcl(3.0L)), 4},
  {"normcdf", Normcdf, false, -1.5, 0, 0, (double)(0.5L * erfcl(1.5L / sqrtl(2.0L))), 5},
  {"normcdfinv", Normcdfinv, false, 0.025, 0, 0, -1.959963984540054, 8},
  {"sincos sine", Sincos, false, 2.1, 0, 0, sin(2.1), 2},
  {"jn", Jn, false, 5, 2.5, 0, jn(5, 2.5), 40},
  {"jn of an argument above the order", Jn, false, 2, 30, 0, jn(2, 30.0), 40},
  {"yn", Yn, false, 3, 4.5, 0, yn(3, 4.5), 40},
  {"norm of three", Norm, false, 2, 3, 6, 7.0, 2},
  {"cbrt", Cbrt, false, 1e-9, 0, 0, cbrt(1e-9), 1},
  {"asinh", Asinh, false, -2, 0, 0, asinh(-2.0), 2},
  {"remainder", Remainder, false, 11, 4, 0, remainder(11.0, 4.0), 0},
  {"nextafter", Nextafter, false, 1, 2, 0, nextafter(1.0, 2.0), 0},
  {"ilogb", Ilogb, false, 1000, 0, 0, 9.0, 0},
  {"abs(float)", AbsFloat, true, -2.75, 0, 0, 2.75, 0},
  {"std::abs(float)", StdAbsFloat, true, -0.5, 0, 0, 0.5, 0},
  {"abs(double)", AbsDouble, false, -1e300, 0, 0, 1e300, 0},
  {"std::abs(double)", StdAbsDouble, false, -3.25, 0, 0, 3.25, 0},
  {"fabs", Fabs, false, -7.5, 0, 0, 7.5, 0},
  {"std::fabs", StdFabs, false, -0.125, 0, 0, 0.125, 0},
  // (1 + 2^-12)^2 rounds to 1 + 2^-11 on its own: only a fused sum keeps 2^-24.
  {"x * y + z contracted", MulAddf, true, 1 + 0x1p-12, 1 + 0x1p-12, -(1 + 0x1p-11), 0x1p-24, 0},
  {"x * y + z over two statements", MulAddStatementsf, true, 1 + 0x1p-12, 1 + 0x1p-12, -(1 + 0x1p-11), 0x1p-24, 0},
  {"x * y - z contracted", MulSubf, true, 1 + 0x1p-12, 1 + 0x1p-12, 1 + 0x1p-11, 0x1p-24, 0},
  {"z - x * y contracted", SubMulf, true, 1 + 0x1p-12, 1 + 0x1p-12, 1 + 0x1p-11, -0x1p-24, 0},
  {"x * y + z through vector operators", MulAddOperatorsf, true, 1 + 0x1p-12, 1 + 0x1p-12, -(1 + 0x1p-11), 0x1p-24, 0},
  {"x * y + z contracted (double)", MulAdd, false, 1 + 0x1p-27, 1 + 0x1p-27, -(1 + 0x1p-26), 0x1p-54, 0},
};
// clang-format on
constexpr int rowCount = sizeof rows / sizeof rows[0];

struct Arguments {
  Function function;
  double x, y, z;
};

/* Vector arithmetic as a helper header gives it. */
__device__ float3 operator*(float3 a, float s) { return make_float3(a.x * s, a.y * s, a.z * s); }
__device__ float3 operator+(float3 a, float3 b) { return make_float3(a.x + b.x, a.y + b.y, a.z + b.z); }

__device__ double evaluate(Function function, double dx, double dy, double dz) {
  const float x = (float)dx, y = (float)dy, z = (float)dz;
  int e = 0;
  float whole = 0;
  switch (function) {
  case Sinf: return sinf(x);
  case Cosf: return cosf(x);
  case Tanf: return tanf(x);
  case Expf: return expf(x);
  case Exp2f: return exp2f(x);
  case Exp10f: return exp10f(x);
  case Expm1f: return expm1f(x);
  case Logf: return logf(x);
  case Log2f: return log2f(x);
  case Log10f: return log10f(x);
  case Log1pf: return log1pf(x);
  case Powf: return powf(x, y);
  case Sqrtf: return sqrtf(x);
  case Cbrtf: return cbrtf(x);
  case Erff: return erff(x);
  case Erfcf: return erfcf(x);
  case Lgammaf: return lgammaf(x);
  case Tgammaf: return tgammaf(x);
  case Atan2f: return atan2f(x, y);
  case Asinf: return asinf(x);
  case Acoshf: return acoshf(x);
  case Tanhf: return tanhf(x);
  case Hypotf: return hypotf(x, y);
  case Fmodf: return fmodf(x, y);
  case Fmaf: return fmaf(x, y, z);
  case Floorf: return floorf(x);
  case Roundf: return roundf(x);
  case Fminf: return fminf(x, y);
  case Fmaxf: return fmaxf(x, y);
  case Fabsf: return fabsf(x);
  case Ldexpf: return ldexpf(x, (int)y);
  case Frexpf: {
    const float m = frexpf(x, &e);
    return m + e * 1000.0;
  }
  case Modff: {
    const float fraction = modff(x, &whole);
    return fraction + whole * 1000.0;
  }
  case Remquof: {
    const float r = remquof(x, y, &e);
    return r + (e & 7) * 1000.0;
  }
  case J0f: return j0f(x);
  case Y1f: return y1f(x);
  case Sincosf: {
    float s, c;
    sincosf(x, &s, &c);
    return c;
  }
  case Rsqrtf: return rsqrtf(x);
  case Sinpif: return sinpif(x);
  case Cospif: return cospif(x);
  case Erfinvf: return erfinvf(x);
  case Erfcinvf: return erfcinvf(x);
  case Erfcxf: return erfcxf(x);
  case Normcdff: return normcdff(x);
  case Normcdfinvf: return normcdfinvf(x);
  case CylBesselI0f: return cyl_bessel_i0f(x);
  case Norm3df: return norm3df(x, y, z);
  case Rhypotf: return rhypotf(x, y);
  case FastExpf: return __expf(x);
  case FastSinf: return __sinf(x);
  case FastLogf: return __logf(x);
  case FastPowf: return __powf(x, y);
  case Fdividef: return __fdividef(x, y);
  case Saturatef: return __saturatef(x);
  case SinFloatOverload: return sin(x);
  case StdSqrtFloat: return std::sqrt(x);
  case Sin: return sin(dx);
  case Cos: return cos(dx);
  case Exp: return exp(dx);
  case Log: return log(dx);
  case Pow: return pow(dx, dy);
  case Sqrt: return sqrt(dx);
  case Erf: return erf(dx);
  case Erfc: return erfc(dx);
  case Lgamma: return lgamma(dx);
  case Tgamma: return tgamma(dx);
  case Atan2: return atan2(dx, dy);
  case Fma: return fma(dx, dy, dz);
  case Rsqrt: return rsqrt(dx);
  case Erfinv: return erfinv(dx);
  case Erfcinv: return erfcinv(dx);
  case Erfcx: return erfcx(dx);
  case Normcdf: return normcdf(dx);
  case Normcdfinv: return normcdfinv(dx);
  case Sincos: {
    double s, c;
    sincos(dx, &s, &c);
    return s;
  }
  case Jn: return jn((int)dx, dy);
  case Yn: return yn((int)dx, dy);
  case Norm: {
    const double v[3] = {dx, dy, dz};
    return norm(3, v);
  }
  case Cbrt: return cbrt(dx);
  case Asinh: return asinh(dx);
  case Remainder: return remainder(dx, dy);
  case Nextafter: return nextafter(dx, dy);
  case Ilogb: return ilogb(dx);
  case AbsFloat: return abs(x);
  case StdAbsFloat: return std::abs(x);
  case AbsDouble: return abs(dx);
  case StdAbsDouble: return std::abs(dx);
  case Fabs: return fabs(dx);
  case StdFabs: return std::fabs(dx);
  case MulAddf: return x * y + z;
  case MulAddStatementsf: {
    const float product = x * y;
    return product + z;
  }
  case MulSubf: return x * y - z;
  case SubMulf: return z - x * y;
  case MulAddOperatorsf: return (make_float3(x, x, x) * y + make_float3(z, z, z)).y;
  case MulAdd: return dx * dy + dz;
  }
  return -12345;
}

__global__ void evaluateRows(const Arguments* arguments, double* results, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) results[i] = evaluate(arguments[i].function, arguments[i].x, arguments[i].y, arguments[i].z);
}

/// Units in the last place of the row's precision between got and expected.
double ulpsApart(double got, double expected, bool single) {
  if (isnan(got) || isnan(expected)) return isnan(got) && isnan(expected) ? 0 : 1e30;
  if (got == expected) return 0;
  if (single) {
    const float e = (float)expected;
    return fabs((double)(float)got - e) / (nextafterf(fabsf(e), INFINITY) - fabsf(e));
  }
  return fabs(got - expected) / (nextafter(fabs(expected), INFINITY) - fabs(expected));
}

int main() {
  Arguments arguments[rowCount];
  for (int i = 0; i < rowCount; ++i) arguments[i] = {rows[i].function, rows[i].x, rows[i].y, rows[i].z};
  Arguments* deviceArguments;
  double* deviceResults;
  if (cudaMalloc(&deviceArguments, sizeof arguments) != cudaSuccess ||
      cudaMalloc(&deviceResults, rowCount * sizeof(double)) != cudaSuccess)
    return 1;
  cudaMemcpy(deviceArguments, arguments, sizeof arguments, cudaMemcpyHostToDevice);
  evaluateRows<<<(rowCount + 63) / 64, 64>>>(deviceArguments, deviceResults, rowCount);
  double results[rowCount];
  if (cudaMemcpy(results, deviceResults, sizeof results, cudaMemcpyDeviceToHost) != cudaSuccess) return 1;
  int failures = 0;
  for (int i = 0; i < rowCount; ++i) {
    const double apart = ulpsApart(results[i], rows[i].reference, rows[i].single);
    if (apart > rows[i].ulps) {
      printf("%s: got %.17g, expected %.17g (%g ulps, bound %d)\n", rows[i].name, results[i], rows[i].reference, apart,
             rows[i].ulps);
      ++failures;
    }
  }
  printf("device math: %d of %d rows outside their bounds\n", failures, rowCount);
  return failures == 0 ? 0 : 1;
}
