/*
 * A texture fetch as the device headers hand it to their target layer: the
 * texture object (the device address of its descriptor block), the shape
 * and coordinates of the fetch and how its mipmap level is chosen. Plain
 * data, shared with the target layers' implementations.
 */
#ifndef QUORVANE_CUDA_BITS_DEVICE_TEXTURE_REQUEST_H
#define QUORVANE_CUDA_BITS_DEVICE_TEXTURE_REQUEST_H

namespace quorvane_device {

enum TextureShape {
  textureShape1D = 1,
  textureShape2D = 2,
  textureShape3D = 3,
  textureShape1DLayered = 4,
  textureShape2DLayered = 5,
  /* A face of a cubemap (layer = face + 6 x cubemap layer) at normalized
     face coordinates, whatever the texture's coordinate mode. */
  textureShapeCubeFace = 6
};

enum TextureLevelMode {
  textureLevelZero = 0,
  textureLevelGiven = 1,
  textureLevelFromGradients = 2
};

struct TextureRequest {
  unsigned long long handle;
  int shape;
  float x, y, z;
  float layer;
  int levelMode;
  float level;
  /* Derivatives of the coordinates along x and y of the screen. */
  float dx[3];
  float dy[3];
};

} /* namespace quorvane_device */

#endif /* QUORVANE_CUDA_BITS_DEVICE_TEXTURE_REQUEST_H */
