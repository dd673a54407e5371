{ The lowest axisymmetric modes of a drum: a cylinder of radius 1 and
  height 2, with a stiffer core, a labelled rim and a node point. }
TITLE 'Drum modes'
COORDINATES
  ycylinder
VARIABLES
  u
DEFINITIONS
  c2 = 1
  rim = 0
EQUATIONS
  u: div(c2*grad(u)) + lambda*u = 0
BOUNDARIES
  REGION 'shell'
    START(0,0) LINE TO (1,0)
    LABEL 'rim' LINE TO (1,2) ENDLABEL 'rim'
    LINE TO (0,2) TO CLOSE
  REGION 'core'
    c2 = 4
    START(0,0.5) LINE TO (0.5,0.5) TO (0.5,1.5) TO (0,1.5) TO CLOSE
  FEATURE
    START(0.25,0.25) LINE TO (0.75,0.25)
  LIMITED REGION 3
    NODE POINT (0.5, 1.75)
    START(0.4,1.7) LINE TO (0.6,1.7) TO (0.6,1.8) TO (0.4,1.8) TO CLOSE
PLOTS
  CONTOUR(u) PAINTED REPORT lambda
  GRID(r, z) PAINTMATERIALS
  ELEVATION(u) ON 'rim' EXPORT(30, 40)
  SUMMARY REPORT lambda
END
