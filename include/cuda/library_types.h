/*
 * Data-type and library-property enumerations shared by the CUDA math
 * libraries' interfaces.
 */
#ifndef __LIBRARY_TYPES_H__
#define __LIBRARY_TYPES_H__
#define QUORVANE_CUDA_LIBRARY_TYPES_H

/* Values do not follow declaration order (CUDA_R_32F is 0, CUDA_R_16F is 2), so code that maps
   these types must go by value, never by position in the list. */
typedef enum cudaDataType_t {
    CUDA_R_16F = 2,
    CUDA_C_16F = 6,
    CUDA_R_16BF = 14,
    CUDA_C_16BF = 15,
    CUDA_R_32F = 0,
    CUDA_C_32F = 4,
    CUDA_R_64F = 1,
    CUDA_C_64F = 5,
    CUDA_R_4I = 16,
    CUDA_C_4I = 17,
    CUDA_R_4U = 18,
    CUDA_C_4U = 19,
    CUDA_R_8I = 3,
    CUDA_C_8I = 7,
    CUDA_R_8U = 8,
    CUDA_C_8U = 9,
    CUDA_R_16I = 20,
    CUDA_C_16I = 21,
    CUDA_R_16U = 22,
    CUDA_C_16U = 23,
    CUDA_R_32I = 10,
    CUDA_C_32I = 11,
    CUDA_R_32U = 12,
    CUDA_C_32U = 13,
    CUDA_R_64I = 24,
    CUDA_C_64I = 25,
    CUDA_R_64U = 26,
    CUDA_C_64U = 27,
    CUDA_R_8F_E4M3 = 28,
    /* An alias with the same value, 28, as CUDA_R_8F_E4M3, so a switch over cudaDataType can use
       only one of the two as a case label. */
    CUDA_R_8F_UE4M3 = CUDA_R_8F_E4M3,
    CUDA_R_8F_E5M2 = 29,
    CUDA_R_8F_UE8M0 = 30,
    CUDA_R_6F_E2M3 = 31,
    CUDA_R_6F_E3M2 = 32,
    CUDA_R_4F_E2M1 = 33
} cudaDataType;

/* Implicit values: MAJOR_VERSION is 0, MINOR_VERSION 1 and PATCH_LEVEL 2. */
typedef enum libraryPropertyType_t {
    MAJOR_VERSION,
    MINOR_VERSION,
    PATCH_LEVEL
} libraryPropertyType;

#endif /* __LIBRARY_TYPES_H__ */
