{ Steady 2-D Poisson problem on the unit square, VALUE conditions on every
  side. The exact solution is u = x^2 + y^2, so div(grad(u)) = 4 and the
  printed error of u is of the size of ERRLIM. }
TITLE 'Poisson on the unit square'
SELECT
  errlim = 1e-5
  ngrid = 10
COORDINATES
  cartesian2
VARIABLES
  u
DEFINITIONS
  exact = x^2 + y^2
  source = 4
EQUATIONS
  u: div(grad(u)) = source
BOUNDARIES
  REGION 1
    START(0,0)
    VALUE(u) = exact
    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  CONTOUR(u) REPORT(integral(u))   ! the integral is 2/3
  CONTOUR(u - exact)
  ELEVATION(u, exact) FROM (0,0.5) TO (1,0.5)
END
