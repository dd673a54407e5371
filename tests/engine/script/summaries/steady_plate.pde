{ A steady plate with a hole: heat flow through two materials, a global
  balance and a stress pair. Every qualifier form of the plot section
  appears once. }
TITLE 'Plate with a hole'
SELECT
  errlim = 1e-4
  ngrid = 12
  VIEWANGLE(4, 30, 45)
COORDINATES
  cartesian2
VARIABLES
  temp (threshold = 0.1)
  ux
  uy
GLOBAL VARIABLES
  flux_total
DEFINITIONS
  k = 2
  q = 10*k
  corner = point(1, 1)
  square(a) = a*a
  heat = integral(q)
  conductivity
MATERIALS
  'copper': conductivity = 400
  'steel': conductivity = 50
EQUATIONS
  temp: div(conductivity*grad(temp)) + q = 0
  ux: dx(dx(ux)) + dy(dy(ux)) = 0
  uy: dx(dx(uy)) + dy(dy(uy)) = 0
  flux_total: flux_total = heat
MINIMIZE integral(temp) VS k(1, 3)
BOUNDARIES
  REGION 'plate'
    USE MATERIAL 'steel'
    START 'outer' (0,0) LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE
  REGION 'insert'
    USE MATERIAL 'copper'
    START(0.5,0.25) LINE TO (0.75,0.25) TO (0.75,0.75) TO (0.5,0.75) TO CLOSE
  EXCLUDE
    START(1.5,0.5) ARC(CENTER = 1.25,0.5) ANGLE = 360
PLOTS
  CONTOUR(temp) PAINTED LEVELS = 1, 3, 2 NOMINMAX PNG(1024, 2) FILE 'temp.png'
  CONTOUR(temp) ON REGIONS 1, 2 ZOOM(0, 0, 1) FRAME(0, 0, 2, 1) REPORT (heat+q) REPORT (ux, uy) AS 'pair'
  SURFACE(temp) VIEWANGLE(30, 60) MONO LOG(3)
  ELEVATION(temp, q) FROM (0,0.5) TO (2,0.5) LOGLOG POINTS = 50 RANGE(0, 10) EXPORT(20) AS 'midline'
  ELEVATION(temp) ON 'outer' INTEGRATE
  VECTOR(ux, uy) NORM
  GRID(x + ux, y + uy) PAINTREGIONS
  CONTOUR(ux) ON REGION 'insert' FIXED RANGE(-1, 1) BLACK
  TABLE(temp, ux) FILE 'fields.tbl' POINTS = (10, 5)
  SUMMARY REPORT heat REPORT 'balance' REPORT(flux_total) AS 'total'
END
