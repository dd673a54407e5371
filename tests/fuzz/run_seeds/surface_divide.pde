{ Seed of the whole-run fuzzer: a box whose top surface divides by zero. }
TITLE 'box'
COORDINATES
  CARTESIAN3
SELECT
  NGRID = 2
VARIABLES
  u
EQUATIONS
  u: div(grad(u)) = 6
EXTRUSION
  SURFACE 'bottom' z = 0
  SURFACE 'top' z = 1 + (1/0)*x
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = x^2+y^2+z^2 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  CONTOUR(u) ON x = 0.5
END
