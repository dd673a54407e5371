{ A heated block in two layers: extrusion surfaces and layers by name,
  surface and side conditions, and every way a plot is placed in 3-D. }
TITLE 'Layered block'
COORDINATES
  cartesian3
VARIABLES
  u
DEFINITIONS
  k = 1
EQUATIONS
  u: div(k*grad(u)) + 1 = 0
EXTRUSION
  SURFACE 'bottom' z = 0
  LAYER 'lower'
  SURFACE 'middle' z = 0.5
  LAYER 'upper'
  SURFACE 'top' z = 1
BOUNDARIES
  SURFACE 'bottom' VALUE(u) = 0
  SURFACE 'top' NATURAL(u) = 1
  REGION 1
    START 'sides' (0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  CONTOUR(u) ON z = 0.5
  CONTOUR(u) ON SURFACE 2
  CONTOUR(u) ON 'middle'
  CONTOUR(u) ON x = 0.5 ON LAYER 'upper' ON REGION 1
  GRID(x, y, z) ON LAYERS 1, 2 VIEWPOINT(3, 4, 30)
  SURFACE(u) ON SURFACE 'top' VIEWANGLE(1 RADIANS, 45)
END
